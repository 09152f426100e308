// Checks of the built target image: the vector table as the core reads it
// after reset, and the memory-layout symbols the start-up code and the
// emulator rely on. The ELF is read here directly (ELF32, little-endian).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef G0LAB_TARGET_IMAGE
#error "G0LAB_TARGET_IMAGE must name the target .elf"
#endif

namespace {

constexpr std::uint32_t kFlashBase = 0x08000000;
// RAM starts at 0x20000000, so this top means 8 KiB. The stack grows down from here, and the first
// vector must equal this value.
constexpr std::uint32_t kRamTop = 0x20002000;
constexpr std::uint8_t kSymbolTypeFunction = 2;

// Holds what the tests need from a 16-byte ELF symbol entry. For a Thumb function `value` keeps
// bit 0 set, so it can be compared with a vector word without masking.
struct Symbol {
  std::uint32_t value;
  std::uint32_t size;
  std::uint8_t type;
};

// The fields stand in the order of the first six words of an ELF32 program header. load() fills
// them by position, so reordering them would swap addresses and sizes silently.
struct Segment {
  std::uint32_t type, offset, vaddr, paddr, filesz, memsz;
};

// Call load() once before any query. It appends to the segment list and fills the symbol map, and
// the queries then read the raw bytes at the offsets found.
class Image {
 public:
  // Returns an empty string on success, otherwise what is wrong with the file.
  std::string load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
      return "no target image at " + path +
             ": build it first (cmake --preset target && cmake --build --preset target)";
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    // 52 bytes is the size of an ELF32 header, so the fixed-offset reads below stay inside the
    // file. The magic is split into two literals because "\x7fE" would be read as one longer hex
    // escape.
    if (bytes_.size() < 52 || std::memcmp(bytes_.data(),
                                          "\x7f"
                                          "ELF",
                                          4) != 0)
      return path + " is not an ELF file";
    // Byte 4 is the class (1 is 32-bit), byte 5 the data order (1 is little-endian), and the
    // half-word at 18 the machine (40 is Arm). All later offsets hold for this layout only.
    if (bytes_[4] != 1 || bytes_[5] != 1 || u16(18) != 40)
      return path + " is not a little-endian 32-bit Arm ELF";
    entry_ = u32(24);
    // The program header table's offset, entry size and count come from the file header at 28, 42
    // and 44. Stepping by the stated entry size allows entries longer than the six words used.
    for (std::uint32_t i = 0, at = u32(28); i < u16(44); ++i, at += u16(42)) {
      segments_.push_back(
          {u32(at), u32(at + 4), u32(at + 8), u32(at + 12), u32(at + 16), u32(at + 20)});
    }
    const std::uint32_t sections = u32(32), section_size = u16(46), count = u16(48);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t sh = sections + i * section_size;
      if (u32(sh + 4) != 2) continue;  // SHT_SYMTAB
      // A symbol table's link field at +24 is the index of the section that holds its names; +16
      // in that section's header is where its bytes start in the file.
      const std::uint32_t strings = u32(sections + u32(sh + 24) * section_size + 16);
      // Entries are 16 bytes long. The bound asks for a whole entry, so a trailing fragment is not
      // read.
      for (std::uint32_t s = u32(sh + 16); s + 16 <= u32(sh + 16) + u32(sh + 20); s += 16) {
        const char* name = reinterpret_cast<const char*>(&bytes_.at(strings + u32(s)));
        // Unnamed entries are skipped. If a name occurs twice the later entry wins. The low four
        // bits of the info byte are the type, the high four the binding.
        if (*name != '\0')
          symbols_[name] = {u32(s + 4), u32(s + 8),
                            static_cast<std::uint8_t>(bytes_.at(s + 12) & 0xF)};
      }
    }
    if (symbols_.empty()) return path + " has no symbol table";
    return {};
  }

  std::optional<Symbol> symbol(const std::string& name) const {
    const auto it = symbols_.find(name);
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
  }

  // The word the chip finds at `address` after the image is loaded into flash.
  std::optional<std::uint32_t> flash_word(std::uint32_t address) const {
    for (const Segment& s : segments_) {
      // Matches on the physical address, where the loader writes, not the run address. Testing
      // filesz rather than memsz leaves out zero-filled memory that has no bytes in the file, and
      // all four bytes must lie in one segment.
      if (s.type == 1 && address >= s.paddr && address + 4 <= s.paddr + s.filesz)
        return u32(s.offset + (address - s.paddr));
    }
    return std::nullopt;
  }

  // Needs an exact match with the segment's run address. Segments without file bytes are passed
  // over, so a zero-initialised one at the same address is not returned. The pointer refers into
  // segments_.
  const Segment* loaded_at(std::uint32_t vaddr) const {
    for (const Segment& s : segments_) {
      if (s.type == 1 && s.vaddr == vaddr && s.filesz != 0) return &s;
    }
    return nullptr;
  }

  std::uint32_t entry() const { return entry_; }

 private:
  // Builds the word from its highest byte down, so the host's byte order does not matter: bytes 00
  // 20 00 20 give 0x20, 0x2000, 0x200020, then 0x20002000. at() throws if a bad offset leads past
  // the end.
  std::uint32_t u32(std::size_t at) const {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_.at(at + i);
    return v;
  }
  std::uint32_t u16(std::size_t at) const { return bytes_.at(at) | (bytes_.at(at + 1) << 8); }

  std::vector<std::uint8_t> bytes_;
  std::vector<Segment> segments_;
  std::map<std::string, Symbol> symbols_;
  std::uint32_t entry_ = 0;
};

class TargetImage : public ::testing::Test {
 protected:
  // The file is parsed once for the whole suite. The outcome is kept as text because an assertion
  // belongs in SetUp(), where a fatal failure also keeps the test body from running.
  static void SetUpTestSuite() { error_ = new std::string(image_.load(G0LAB_TARGET_IMAGE)); }
  static void TearDownTestSuite() { delete error_; }
  void SetUp() override { ASSERT_EQ(*error_, "") << "the target image could not be read"; }

  // A missing symbol records a failure but does not stop the test; the 0 returned then usually
  // makes the comparisons that use it fail too.
  std::uint32_t address_of(const std::string& name) {
    const auto s = image_.symbol(name);
    EXPECT_TRUE(s.has_value()) << "the image has no symbol " << name;
    return s ? s->value : 0;
  }

  static inline Image image_;
  static inline std::string* error_ = nullptr;
};

constexpr const char* D = "Default_Handler";

// What the core must find in each word: a symbol name, or nullptr for zero.
constexpr std::array<const char*, 48> kExpectedVectors = {
    "__initial_sp", "Reset_Handler", "NMI_Handler", "HardFault_Handler", nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,  // 4..10
    "SVC_Handler", nullptr, nullptr, "PendSV_Handler", "SysTick_Handler",
    // interrupt lines 0..31
    D, D, D, D, D, D, D, D,                                              // 0..7
    nullptr, "DMA1_Channel1_IRQHandler", D, D, "ADC1_IRQHandler", D, D,  // 8..14
    "TIM2_IRQHandler", "TIM3_IRQHandler", D, D, D, nullptr,              // 15..20
    D, D, D, D, D, D, "USART1_IRQHandler", D, D, nullptr, nullptr,       // 21..31
};

TEST_F(TargetImage, EveryVectorHoldsItsHandler) {
  for (std::uint32_t i = 0; i < kExpectedVectors.size(); ++i) {
    const auto word = image_.flash_word(kFlashBase + 4 * i);
    ASSERT_TRUE(word.has_value()) << "vector " << i << " is not in the flash image";
    const char* name = kExpectedVectors[i];
    if (name == nullptr) {
      EXPECT_EQ(*word, 0u) << "vector " << i << " must be zero";
      continue;
    }
    const auto s = image_.symbol(name);
    if (!s) {
      ADD_FAILURE() << "vector " << i << ": the image has no symbol " << name;
      continue;
    }
    EXPECT_EQ(*word, s->value) << "vector " << i << " must hold " << name;
    // Entry 0 is loaded into the stack pointer and is no code address, so the function type and
    // Thumb bit are checked for the other entries only.
    if (i == 0) {
      EXPECT_EQ(*word, kRamTop) << "the initial stack pointer must be the top of RAM";
    } else {
      EXPECT_EQ(s->type, kSymbolTypeFunction) << name << " must be a function";
      EXPECT_EQ(*word & 1u, 1u) << "vector " << i << " (" << name
                                << ") must have the Thumb bit set";
    }
  }
}

TEST_F(TargetImage, InterruptHandlersAreTheFirmwaresOwn) {
  // An alias of Default_Handler would satisfy the table by name but not serve the line.
  const char* const own[] = {"DMA1_Channel1_IRQHandler", "ADC1_IRQHandler", "TIM2_IRQHandler",
                             "TIM3_IRQHandler", "USART1_IRQHandler"};
  const std::uint32_t fallback = address_of("Default_Handler");
  std::map<std::uint32_t, std::string> seen;
  for (const char* name : own) {
    const std::uint32_t at = address_of(name);
    EXPECT_NE(at, fallback) << name << " is Default_Handler";
    // emplace() refuses an address that is already a key, so two handlers sharing code are caught
    // here and seen[at] names the earlier one.
    EXPECT_TRUE(seen.emplace(at, name).second) << name << " is the same code as " << seen[at];
  }
}

TEST_F(TargetImage, TableStartsFlashAndResetIsTheEntry) {
  const auto table = image_.symbol("__Vectors");
  ASSERT_TRUE(table.has_value()) << "the image has no __Vectors";
  EXPECT_EQ(table->value, kFlashBase);
  EXPECT_EQ(table->size, 48u * 4);
  EXPECT_EQ(image_.entry(), address_of("Reset_Handler"));
}

TEST_F(TargetImage, MemoryLayoutSymbols) {
  const std::uint32_t sidata = address_of("_sidata"), sdata = address_of("_sdata"),
                      edata = address_of("_edata");
  const std::uint32_t sbss = address_of("_sbss"), ebss = address_of("_ebss");
  const std::uint32_t stack_limit = address_of("__stack_limit"),
                      initial_sp = address_of("__initial_sp");

  EXPECT_EQ(sdata, 0x20000000u) << "initialised data starts RAM";
  EXPECT_LE(sdata, edata);
  EXPECT_LE(edata, sbss);
  EXPECT_LE(sbss, ebss);
  EXPECT_LE(ebss, stack_limit) << "static data runs into the stack";
  // The reservation's size is the stack report's to judge (scripts/stack-report);
  // here: it lies at the top of RAM and is no smaller than 1 KiB.
  EXPECT_LE(stack_limit, kRamTop - 1024) << "the stack reservation is smaller than 1 KiB";
  EXPECT_EQ(stack_limit % 8, 0u) << "the stack's limit is aligned to 8";
  EXPECT_EQ(initial_sp, kRamTop);
  for (std::uint32_t a : {sidata, sdata, edata, sbss, ebss})
    EXPECT_EQ(a % 4, 0u) << "start-up copies and zeroes words";

  // With no initialised data there may be no segment at `sdata`, so the copy is checked only when
  // there is something to copy.
  if (edata != sdata) {
    // The start-up copy reads the data image where the loader puts it.
    const Segment* data = image_.loaded_at(sdata);
    ASSERT_NE(data, nullptr) << "no loadable segment holds the initialised data";
    EXPECT_EQ(data->paddr, sidata);
    // The segment may hold more than this data, so its size is a lower bound and not an equality.
    EXPECT_GE(data->filesz, edata - sdata);
  }
  EXPECT_GE(sidata, kFlashBase + 48 * 4);
  // Flash is taken as 32 KiB, ending at 0x08008000; the end of the image may touch that address
  // but not pass it.
  EXPECT_LE(sidata + (edata - sdata), kFlashBase + 32 * 1024) << "the data image must be in flash";
}

}  // namespace
