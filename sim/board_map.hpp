// Where the blocks of the simulated STM32G030F6 sit in its address space and
// which interrupt line each one drives: written once, here, for the board
// (which maps and wires the models), the emulator (which hands these windows
// to the simulated bus), g0lab-sim and the tests (which probe registers).
//
// chip/ derives the same addresses for the firmware on its own, on purpose:
// a wrong base there is then caught by the simulated chip, not shared by it.
// So this header includes nothing from chip/, and chip/ nothing from here.
#pragma once

#include <cstdint>

namespace g0lab::sim::board_map {

// A range of addresses: one peripheral's register block, or a window of them.
struct Block {
  std::uint32_t base;
  std::uint32_t size;

  constexpr std::uint32_t end() const { return base + size; }
  // The address of the register at `offset` in the block.
  constexpr std::uint32_t at(std::uint32_t offset) const { return base + offset; }
  constexpr bool contains(const Block& b) const { return b.base >= base && b.end() <= end(); }
};

// Every peripheral register block on the APB, AHB and I/O port buses spans
// 1 KiB; the core's system control space (NVIC, SCB) spans 4 KiB.
inline constexpr std::uint32_t kPeripheralBlockSize = 0x400;

// APB
inline constexpr Block kTim2{0x40000000, kPeripheralBlockSize};
inline constexpr Block kTim3{0x40000400, kPeripheralBlockSize};
inline constexpr Block kSyscfg{0x40010000, kPeripheralBlockSize};
// ADC1, with the common register CCR at offset 0x308 inside the same block.
inline constexpr Block kAdc1{0x40012400, kPeripheralBlockSize};
inline constexpr Block kTim1{0x40012C00, kPeripheralBlockSize};
inline constexpr Block kUsart1{0x40013800, kPeripheralBlockSize};
inline constexpr Block kTim17{0x40014800, kPeripheralBlockSize};
// AHB
inline constexpr Block kDma1{0x40020000, kPeripheralBlockSize};
inline constexpr Block kDmamux1{0x40020800, kPeripheralBlockSize};
inline constexpr Block kRcc{0x40021000, kPeripheralBlockSize};
inline constexpr Block kFlash{0x40022000, kPeripheralBlockSize};
// I/O port bus
inline constexpr Block kGpioA{0x50000000, kPeripheralBlockSize};
inline constexpr Block kGpioB{0x50000400, kPeripheralBlockSize};
// The core's system control space: the NVIC and the few SCB registers modelled.
inline constexpr Block kNvic{0xE000E000, 0x1000};
// System memory: the factory calibration word (TS_CAL1 and VREFINT_CAL).
inline constexpr Block kCalibration{0x1FFF75A8, 4};

// The windows the blocks above sit in: an emulator maps these as I/O and
// hands every access in them to the simulated bus (which reports an address
// no model owns).
inline constexpr Block kPeripheralWindow{0x40000000, 0x30000};  // APB and AHB
inline constexpr Block kIoportWindow{0x50000000, 0x1000};
inline constexpr Block kSystemControlWindow = kNvic;
inline constexpr Block kSystemMemoryWindow{0x1FFF7000, 0x1000};

inline constexpr Block kAllBlocks[] = {kTim2,   kTim3,  kSyscfg, kAdc1,    kTim1,
                                       kUsart1, kTim17, kDma1,   kDmamux1, kRcc,
                                       kFlash,  kGpioA, kGpioB,  kNvic,    kCalibration};
inline constexpr Block kWindows[] = {kPeripheralWindow, kIoportWindow, kSystemControlWindow,
                                     kSystemMemoryWindow};

constexpr bool inside_a_window(const Block& b) {
  for (const Block& w : kWindows) {
    if (w.contains(b)) return true;
  }
  return false;
}
constexpr bool every_block_inside_a_window() {
  for (const Block& b : kAllBlocks) {
    if (!inside_a_window(b)) return false;
  }
  return true;
}
static_assert(every_block_inside_a_window());

// NVIC interrupt lines (IRQ numbers) of the blocks above.
namespace irq {
inline constexpr int kDma1Channel1 = 9;
inline constexpr int kDma1Channel2_3 = 10;
inline constexpr int kDma1Channel4_5 = 11;  // shared with the DMAMUX overrun, not modelled
inline constexpr int kAdc1 = 12;
inline constexpr int kTim1BrkUpTrgCom = 13;  // TIM1 break, update, trigger and commutation
inline constexpr int kTim1Cc = 14;           // TIM1 capture/compare
inline constexpr int kTim2 = 15;
inline constexpr int kTim3 = 16;
inline constexpr int kTim17 = 22;
inline constexpr int kUsart1 = 27;
}  // namespace irq

}  // namespace g0lab::sim::board_map
