/*
 * Reads the running executable into memory and walks its ELF section headers to the symbol table,
 * whose data objects become a map from name to address and size.
 */
#include "native/own_symbols.hpp"

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace g0lab::native {

namespace {
// The path under which Linux shows a process its own executable.
constexpr const char* kOwnExecutable = "/proc/self/exe";
// Firmware globals stand for chip RAM: their addresses are 32-bit.
constexpr std::uint64_t kLargestChipAddress = 0xFFFFFFFFu;
}  // namespace

SymbolTable load_own_symbols() {
  SymbolTable symbols;
  std::ifstream in(kOwnExecutable, std::ios::binary | std::ios::ate);
  // The file was opened at its end, so tellg gives its size; a failed open gives -1, clamped to 0,
  // and the empty image then fails the header size check.
  std::string image(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(image.data(), static_cast<std::streamsize>(image.size()));
  if (image.size() < sizeof(Elf64_Ehdr)) return symbols;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(image.data() + eh->e_shoff);
  for (unsigned i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_SYMTAB) continue;
    // A symbol table's sh_link is the index of the section holding its names; st_name is an offset
    // into that.
    const char* strtab = image.data() + sh[sh[i].sh_link].sh_offset;
    const auto* sym = reinterpret_cast<const Elf64_Sym*>(image.data() + sh[i].sh_offset);
    const std::size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
    for (std::size_t k = 0; k < count; ++k) {
      if (ELF64_ST_TYPE(sym[k].st_info) != STT_OBJECT || sym[k].st_value == 0) continue;
      if (sym[k].st_value > kLargestChipAddress) continue;
      // The first object of a name wins: emplace ignores later ones, such as another source file's
      // static.
      symbols.emplace(strtab + sym[k].st_name,
                      sim::Symbol{static_cast<std::uint32_t>(sym[k].st_value),
                                  static_cast<std::uint32_t>(sym[k].st_size)});
    }
  }
  return symbols;
}

}  // namespace g0lab::native
