/*
 * Drives a table-described register file against small made-up peripherals, chiefly Toy. Reads,
 * peeks and writes are handed the peripheral itself, so the table's member pointers can call its
 * hooks, and the hooks leave traces in log, count and irq_updates for the test to compare. Setting
 * locked changes what two of those hooks allow. Indexing regs with an offset reaches the stored
 * bits directly, which lets a test seed or inspect a register without setting off a mask or a
 * hook.
 */
#include "sim/registers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace g0lab::sim {
namespace {

// A peripheral of every access kind, to check the register file on its own.
struct Toy {
  static constexpr std::uint32_t kCtrl = 0x00, kFlags = 0x04, kClear = 0x08, kData = 0x0C,
                                 kCount = 0x10, kKey = 0x14, kStatus = 0x18, kMode = 0x1C,
                                 kChan = 0x20;

  static RegisterFile<Toy>::Table table() {
    // Entries state only what applies to them: FLAGS names no writable mask, so a write can clear
    // its low four bits but set none. The masks of CLEAR and DATA act on FLAGS, through clears_in.
    static constexpr Register<Toy> kTable[] = {
        {.offset = kCtrl,
         .name = "CTRL",
         .reset = 0x10,
         .writable = 0xFF,
         .observed = true,
         .guard = &Toy::unlocked},
        {.offset = kFlags, .name = "FLAGS", .clear_on_1 = 0x0F, .interrupt = true},
        {.offset = kClear,
         .name = "CLEAR",
         .clear_on_1 = 0xF0,
         .clears_in = kFlags,
         .write_only = true,
         .interrupt = true},
        {.offset = kData, .name = "DATA", .clear_on_read = 0x01, .clears_in = kFlags},
        {.offset = kCount,
         .name = "COUNT",
         .value = &Toy::count_value,
         .written = &Toy::count_written},
        {.offset = kKey, .name = "KEY", .writable = kAllBits, .write_only = true},
        {.offset = kStatus, .name = "STATUS", .clear_on_0 = 0xFF},
        // Bit 8 is reserved with a reset value of 1, bits 31:9 with 0.
        {.offset = kMode, .name = "MODE", .reset = 0x100, .writable = 0xFF, .reserved = ~0xFFu},
        {.offset = kChan,
         .name = "CHAN",
         .writable = 0xFF,
         .copies = 3,
         .stride = 8,
         .writable_now = &Toy::chan_writable,
         .written = &Toy::chan_written},
    };
    return kTable;
  }

  bool unlocked(const RegisterWrite& w) {
    log.push_back(std::string(w.name) + (locked ? " refused" : " accepted"));
    return !locked;
  }
  std::uint32_t count_value(unsigned) const { return count; }
  void count_written(const RegisterWrite& w) { count = w.value; }
  // Works together with the table's fixed mask 0xFF: unlocked, all eight bits of CHAN take a
  // write; locked, only the low four.
  std::uint32_t chan_writable() const { return locked ? 0x0F : kAllBits; }
  void chan_written(const RegisterWrite& w) {
    log.push_back(std::string(w.name) + " " + std::to_string(w.copy) + " was " +
                  std::to_string(w.old));
  }
  void update_irq() { ++irq_updates; }

  bool locked = false;
  std::uint32_t count = 7;
  int irq_updates = 0;
  std::vector<std::string> log;
  // Offsets outside the table read 0 and ignore writes. update_irq runs after a write to a
  // register marked interrupt, and after a read that clears a flag in FLAGS.
  RegisterFile<Toy> regs{table(), Unlisted::ReadsZero, &Toy::update_irq};
};

TEST(RegisterFile, ResetValuesAndOffsetsWithoutARegister) {
  Toy t;
  EXPECT_EQ(t.regs.read(t, Toy::kCtrl), 0x10u);
  EXPECT_EQ(t.regs.read(t, Toy::kCount), 7u);  // computed by the model
  // CHAN has three copies 8 bytes apart, at 0x20, 0x28 and 0x30, so 0x24 and 0x2C fall in the gaps
  // between them, and 0x3C and 0x200 lie past the last.
  for (const std::uint32_t off : {0x24u, 0x2Cu, 0x3Cu, 0x200u}) {
    EXPECT_EQ(t.regs.find(off), nullptr) << off;
    EXPECT_FALSE(t.regs.write(t, off, 0xFFFFFFFF)) << off;
    EXPECT_EQ(t.regs.read(t, off), 0u) << off;
  }
  t.regs.write(t, Toy::kCtrl, 0x33);
  t.regs.reset();
  EXPECT_EQ(t.regs.read(t, Toy::kCtrl), 0x10u);
}

TEST(RegisterFile, WriteKindsByMask) {
  struct Case {
    const char* what;
    std::uint32_t offset, before, written, after_offset, after;
  };
  // 0xFF without 0x05 is 0xFA, and without 0x30 it is 0xCF. For STATUS the zeros in the low half
  // of 0xF0 do the clearing. In the last row the ones meet flags that are already 0 and cannot set
  // them.
  const Case cases[] = {
      {"rw: only the writable bits", Toy::kCtrl, 0x10, 0xFFFF, Toy::kCtrl, 0xFF},
      {"rc_w1: 1 clears, 0 keeps", Toy::kFlags, 0xFF, 0x05, Toy::kFlags, 0xFA},
      {"rc_w1 in another register", Toy::kClear, 0xFF, 0x30, Toy::kFlags, 0xCF},
      {"rc_w0: 0 clears, 1 keeps", Toy::kStatus, 0xFF, 0xF0, Toy::kStatus, 0xF0},
      {"read-only: FLAGS bits outside the mask", Toy::kFlags, 0xF0, 0xFF, Toy::kFlags, 0xF0},
  };
  for (const Case& c : cases) {
    Toy t;
    t.regs[c.after_offset] = c.before;
    t.regs.write(t, c.offset, c.written);
    EXPECT_EQ(t.regs[c.after_offset], c.after) << c.what;
  }
}

TEST(RegisterFile, WriteOnlyRegistersReadZeroAndKeepNothingVisible) {
  Toy t;
  t.regs.write(t, Toy::kKey, 0x12345678);
  EXPECT_EQ(t.regs.read(t, Toy::kKey), 0u);
  EXPECT_EQ(t.regs.peek(t, Toy::kKey), 0u);
  t.regs[Toy::kFlags] = 0xFF;
  t.regs.write(t, Toy::kClear, 0xF0);
  EXPECT_EQ(t.regs.read(t, Toy::kClear), 0u);
}

TEST(RegisterFile, ARegisterTheInterruptDependsOnReevaluatesItAfterEachWrite) {
  Toy t;
  // Zero clears no flag, yet the hook runs: the write itself triggers it, not a change of value.
  t.regs.write(t, Toy::kFlags, 0);
  t.regs.write(t, Toy::kClear, 0);
  EXPECT_EQ(t.irq_updates, 2);
  t.regs.write(t, Toy::kCtrl, 1);
  EXPECT_EQ(t.irq_updates, 2);
}

TEST(RegisterFile, AReadAcknowledgesItsFlagButAPeekDoesNot) {
  Toy t;
  // Two flags are up to show that the read clears bit 0 alone, 0x03 to 0x02. The peek comes first,
  // as a read would already have cleared it.
  t.regs[Toy::kFlags] = 0x03;
  t.regs[Toy::kData] = 0xAB;
  EXPECT_EQ(t.regs.peek(t, Toy::kData), 0xABu);
  EXPECT_EQ(t.regs[Toy::kFlags], 0x03u);
  EXPECT_EQ(t.irq_updates, 0);
  EXPECT_EQ(t.regs.read(t, Toy::kData), 0xABu);
  EXPECT_EQ(t.regs[Toy::kFlags], 0x02u);
  EXPECT_EQ(t.irq_updates, 1);
  t.regs.read(t, Toy::kData);  // the flag is clear already: nothing to re-evaluate
  EXPECT_EQ(t.irq_updates, 1);
}

// write() returns true when the value was accepted and the register is marked observed, so false
// covers a refusal as well as an accepted write to STATUS.
TEST(RegisterFile, AGuardCanRefuseAWriteAndTheWriteSaysWhetherOthersMustLook) {
  Toy t;
  EXPECT_TRUE(t.regs.write(t, Toy::kCtrl, 0x21));
  t.locked = true;
  EXPECT_FALSE(t.regs.write(t, Toy::kCtrl, 0x42));
  EXPECT_EQ(t.regs.read(t, Toy::kCtrl), 0x21u);
  EXPECT_EQ(t.log, (std::vector<std::string>{"CTRL accepted", "CTRL refused"}));
  EXPECT_FALSE(t.regs.write(t, Toy::kStatus, 0));  // not observed
}

TEST(RegisterFile, RepeatedRegistersAreStoredApartAndTheHooksKnowWhichOne) {
  Toy t;
  t.regs.write(t, Toy::kChan + 8, 0xAA);
  t.regs.write(t, Toy::kChan + 16, 0x55);
  t.locked = true;  // the state narrows what is writable
  // Locked, the mask is 0x0F: the low half becomes F and the upper half keeps the 5 of 0x55,
  // giving 0x5F. The hook sees the value before the write, 0x55, logged in decimal as 85.
  t.regs.write(t, Toy::kChan + 16, 0xFF);
  EXPECT_EQ(t.regs.read(t, Toy::kChan), 0u);
  EXPECT_EQ(t.regs.read(t, Toy::kChan + 8), 0xAAu);
  EXPECT_EQ(t.regs.read(t, Toy::kChan + 16), 0x5Fu);
  EXPECT_EQ(t.log, (std::vector<std::string>{"CHAN 1 was 0", "CHAN 2 was 0", "CHAN 2 was 85"}));
}

TEST(RegisterFile, AComputedRegisterGoesToTheModel) {
  Toy t;
  t.regs.write(t, Toy::kCount, 41);
  EXPECT_EQ(t.count, 41u);
  t.count = 9;
  EXPECT_EQ(t.regs.read(t, Toy::kCount), 9u);
}

// A write that gives a reserved bit another value than its reset value is
// reported (a 1 where it resets to 0, a 0 where it resets to 1); the bits keep
// their reset value. In a block whose unlisted words read as zero, a write of
// anything but 0 to one is reported too. Without a reporter nothing is.
TEST(RegisterFile, WritesToReservedBitsAreReportedAndTakeNoEffect) {
  struct Case {
    std::uint32_t offset, value;
    bool reported;
  };
  const Case cases[] = {
      {Toy::kMode, 0x1AB, false},  // bit 8 kept at its reset value 1
      {Toy::kMode, 0x0AB, true},   // ... cleared
      {Toy::kMode, 0x3AB, true},   // bit 9 set
      {0x24, 0, false},            // no register there: 0 is its value
      {0x24, 0x40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Toy t;
    std::vector<std::string> reports;
    t.regs.set_fault_reporter("TOY", [&](const std::string& m) { reports.push_back(m); });
    t.regs.write(t, c.offset, c.value);
    EXPECT_EQ(reports.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(reports.front().rfind("TOY", 0), 0u) << reports.front();
      EXPECT_NE(reports.front().find(c.offset == Toy::kMode ? "MODE" : "no register"),
                std::string::npos)
          << reports.front();
    }
    if (c.offset == Toy::kMode) {
      // The three MODE cases read back the same 0x1AB: the low byte is taken, and bit 8 stays 1
      // whatever was written.
      EXPECT_EQ(t.regs.read(t, Toy::kMode), 0x100u | (c.value & 0xFF));
    }
    Toy quiet;
    quiet.regs.write(quiet, c.offset, c.value);  // no reporter: no report, no crash
  }
}

TEST(RegisterFile, UnlistedWordsAsStorageKeepWhatIsWrittenUntilReset) {
  struct Block {
    static RegisterFile<Block>::Table table() {
      static constexpr Register<Block> kTable[] = {{.offset = 0, .name = "CR", .writable = 1}};
      return kTable;
    }
    RegisterFile<Block> regs{table(), Unlisted::Storage};
  } b;
  b.regs.write(b, 0x3FC, 0xCAFE);
  EXPECT_EQ(b.regs.read(b, 0x3FC), 0xCAFEu);
  // This word was not written, so it shows that unlisted storage starts at 0 and that the write
  // above reached only its own word.
  EXPECT_EQ(b.regs.read(b, 0x100), 0u);
  b.regs.reset();
  EXPECT_EQ(b.regs.read(b, 0x3FC), 0u);
}

}  // namespace
}  // namespace g0lab::sim
