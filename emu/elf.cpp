/*
 * Turns a 32-bit little-endian ARM ELF file into an in-memory image: the loadable bytes by
 * address, the sections and the named symbols. Loading reads the whole file and hands it to the
 * parser, which copies out what it keeps, so the image doesn't depend on the file buffer. Damaged
 * headers or segments end parsing with a reason, while a missing or unusable section table only
 * leaves the image without names. The lookups then search what parsing stored.
 */
#include "emu/elf.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace g0lab::emu {

namespace {

constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint16_t kEmArm = 40;
constexpr std::uint8_t kSttFunc = 2;

// Holds a reference, so the bytes must outlive it. The accessors don't check bounds: call has()
// first for the range to be read.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& f) : f_(f) {}
  // The sum is 64-bit, so offsets and sizes taken from 32-bit fields can't wrap round and pass.
  bool has(std::uint64_t offset, std::uint64_t size) const { return offset + size <= f_.size(); }
  // memcpy because file offsets need not be aligned; the value is taken in the host's byte order.
  std::uint32_t u32(std::uint64_t o) const {
    std::uint32_t v;
    std::memcpy(&v, f_.data() + o, 4);
    return v;
  }
  std::uint16_t u16(std::uint64_t o) const {
    std::uint16_t v;
    std::memcpy(&v, f_.data() + o, 2);
    return v;
  }
  // Empty if the index or the table is out of range; strnlen stops a name without a terminator at
  // the table's end.
  std::string str(std::uint64_t table, std::uint64_t table_size, std::uint32_t index) const {
    if (index >= table_size || !has(table, table_size)) return {};
    const char* p = reinterpret_cast<const char*>(f_.data() + table + index);
    return std::string(p, strnlen(p, table_size - index));
  }
  const std::uint8_t* at(std::uint64_t o) const { return f_.data() + o; }

 private:
  const std::vector<std::uint8_t>& f_;
};

bool fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::optional<ElfImage> ElfImage::load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return std::nullopt;
  }
  in.seekg(0, std::ios::end);
  // tellg gives -1 on failure; clamped to 0, it yields an empty file, which parse() rejects.
  std::vector<std::uint8_t> file(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
  auto image = parse(file, error);
  if (!image && error) *error = path + ": " + *error;
  return image;
}

std::optional<ElfImage> ElfImage::parse(const std::vector<std::uint8_t>& file, std::string* error) {
  const Reader r(file);
  // The literal is split because "\x7fE" would read E as another hex digit.
  if (!r.has(0, 52) || std::memcmp(file.data(),
                                   "\x7f"
                                   "ELF",
                                   4) != 0) {
    fail(error, "not an ELF file");
    return std::nullopt;
  }
  if (file[4] != 1 || file[5] != 1 || r.u16(18) != kEmArm) {
    fail(error, "not a 32-bit little-endian ARM executable");
    return std::nullopt;
  }
  ElfImage img;
  img.entry_ = r.u32(24);
  const std::uint32_t phoff = r.u32(28), shoff = r.u32(32);
  const std::uint16_t phentsize = r.u16(42), phnum = r.u16(44);
  const std::uint16_t shentsize = r.u16(46), shnum = r.u16(48), shstrndx = r.u16(50);

  for (unsigned i = 0; i < phnum; ++i) {
    const std::uint64_t ph = phoff + std::uint64_t{i} * phentsize;
    if (!r.has(ph, 32)) {
      fail(error, "program header outside the file");
      return std::nullopt;
    }
    if (r.u32(ph) != kPtLoad) continue;
    const std::uint32_t offset = r.u32(ph + 4), paddr = r.u32(ph + 12), filesz = r.u32(ph + 16),
                        memsz = r.u32(ph + 20);
    if (filesz == 0) continue;  // zero-initialised RAM: nothing for flash to hold
    if (!r.has(offset, filesz)) {
      fail(error, "segment outside the file");
      return std::nullopt;
    }
    // The physical address is where the bytes are stored, which for initialised data can differ
    // from where it runs. memsz may exceed the bytes kept here.
    img.segments_.push_back(
        ElfSegment{paddr, memsz, std::vector<std::uint8_t>(r.at(offset), r.at(offset) + filesz)});
  }

  // Once this passes, the header fields read below are in bounds for an index under shnum.
  if (shnum == 0 || !r.has(shoff, std::uint64_t{shnum} * shentsize) || shentsize < 40) return img;
  const auto sh = [&](unsigned i) { return shoff + std::uint64_t{i} * shentsize; };
  const std::uint64_t shstr = shstrndx < shnum ? r.u32(sh(shstrndx) + 16) : 0;
  const std::uint64_t shstr_size = shstrndx < shnum ? r.u32(sh(shstrndx) + 20) : 0;
  for (unsigned i = 0; i < shnum; ++i) {
    img.sections_.push_back(
        ElfSection{r.str(shstr, shstr_size, r.u32(sh(i))), r.u32(sh(i) + 12), r.u32(sh(i) + 20)});
    if (r.u32(sh(i) + 4) != kShtSymtab) continue;
    const std::uint64_t symoff = r.u32(sh(i) + 16), symsize = r.u32(sh(i) + 20);
    const std::uint32_t link = r.u32(sh(i) + 24);
    if (link >= shnum || !r.has(symoff, symsize)) continue;
    const std::uint64_t stroff = r.u32(sh(link) + 16), strsize = r.u32(sh(link) + 20);
    // A trailing partial entry is ignored: 40 bytes give two symbols.
    for (std::uint64_t s = symoff; s + 16 <= symoff + symsize; s += 16) {
      const std::uint8_t info = *r.at(s + 12);
      const std::uint16_t shndx = r.u16(s + 14);
      std::string name = r.str(stroff, strsize, r.u32(s));
      if (name.empty() || shndx == 0 || name[0] == '$') continue;  // mapping symbols ($t, $d)
      const ElfSymbol sym{r.u32(s + 4), r.u32(s + 8), (info & 0xF) == kSttFunc};
      // A global definition wins over a local one of the same name.
      const bool global = (info >> 4) != 0;
      auto it = img.symbols_.find(name);
      if (it == img.symbols_.end() || global) img.symbols_[std::move(name)] = sym;
    }
  }
  return img;
}

std::optional<ElfSymbol> ElfImage::symbol(std::string_view name) const {
  const auto it = symbols_.find(std::string(name));
  if (it == symbols_.end()) return std::nullopt;
  return it->second;
}

std::optional<ElfSection> ElfImage::section(std::string_view name) const {
  for (const ElfSection& s : sections_) {
    if (s.name == name) return s;
  }
  return std::nullopt;
}

std::string ElfImage::symbol_at(std::uint32_t address) const {
  std::string best;
  for (const auto& [name, s] : symbols_) {
    // Bit 0 of a function's value marks Thumb code and isn't part of its address.
    const std::uint32_t start = s.function ? (s.value & ~1u) : s.value;
    // Unsigned subtraction tests both ends: with start 0x100 and size 0x20, 0x11F gives 0x1F
    // (inside), 0xFF wraps to 0xFFFFFFFF (outside).
    if (address - start < s.size || (s.size == 0 && address == start)) {
      // Among overlapping symbols or aliases the alphabetically first name wins, whatever the
      // map's order.
      if (best.empty() || name < best) best = name;
    }
  }
  return best;
}

}  // namespace g0lab::emu
