// A 32-bit little-endian ARM executable, as the emulator needs it: the bytes
// the chip's flash holds (every loadable segment at its load address), the
// symbol table and the section headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace g0lab::emu {

struct ElfSegment {
  std::uint32_t load_address;  // p_paddr: where flash holds it
  std::uint32_t memory_size;   // bytes past the file image are zero
  std::vector<std::uint8_t> bytes;
};

struct ElfSection {
  std::string name;
  std::uint32_t address;
  std::uint32_t size;
};

struct ElfSymbol {
  std::uint32_t value;  // a function's value carries the Thumb bit
  std::uint32_t size;
  bool function;
};

class ElfImage {
 public:
  // Reads and checks the file; on failure returns nothing and says why in `error`.
  static std::optional<ElfImage> load(const std::string& path, std::string* error = nullptr);
  static std::optional<ElfImage> parse(const std::vector<std::uint8_t>& file,
                                       std::string* error = nullptr);

  std::uint32_t entry() const { return entry_; }
  const std::vector<ElfSegment>& segments() const { return segments_; }
  const std::vector<ElfSection>& sections() const { return sections_; }
  std::optional<ElfSymbol> symbol(std::string_view name) const;
  std::optional<ElfSection> section(std::string_view name) const;
  // The function (or object) whose range holds `address` ("" if none).
  std::string symbol_at(std::uint32_t address) const;

 private:
  std::uint32_t entry_ = 0;
  std::vector<ElfSegment> segments_;
  std::vector<ElfSection> sections_;
  std::unordered_map<std::string, ElfSymbol> symbols_;
};

}  // namespace g0lab::emu
