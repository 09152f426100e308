// The converter: set-up and the small operations the acquisition and the
// voltmeter share.
//
// The converter runs from PCLK / 2 (32 MHz). It is enabled through ADRDY
// and disabled through ADDIS (ADEN is cleared by the chip only), and its
// configuration registers CFGR1 and CFGR2 are written only while it is
// disabled: on this chip a CFGR1 write while enabled resets the resolution,
// a CFGR2 write resets the clock mode to the asynchronous 64 MHz clock.
#pragma once

#include <cstdint>

#include "type_defines.hpp"

// The converter input of each scope channel 1, 2, 3 (the voltmeter's va, vb,
// vc): its pins PA13, PB7 and PA0 are inputs 17, 11 and 0. The converter
// scans from the highest input down (SCANDIR), which puts a sequence's samples
// in channel order.
inline constexpr std::uint32_t kChannelInput[kMaxScopeChannels] = {17, 11, 0};
// The CHSELR bit that selects channel `channel` (0 for channel 1).
constexpr std::uint32_t ChannelChselr(std::uint32_t channel) {
  return 1u << kChannelInput[channel];
}
// All three channels, as the voltmeter converts them.
inline constexpr std::uint32_t kAllChannelsChselr =
    ChannelChselr(0) | ChannelChselr(1) | ChannelChselr(2);

retValue_TypeDef InitADC(ADC_Samplig_settigns_HandleTypedef* pADC_Settings);

// Requests a conversion stop if the converter is converting (the chip takes
// ADSTP only while ADSTART is 1).
void AdcStop();
// The same, then waits until the stop has completed (ADSTP reads 0).
// Returns CR as last read.
std::uint32_t AdcStopAndWait();
// Starts converting on the hardware trigger, unless it already converts: a
// stop still completing is awaited, then the converter is disabled, its clock
// mode and trigger mode written, and enabled afresh, so that the idle time
// before the first conversion counts from now. `rearmEachTrigger` selects the
// low-frequency trigger mode (LFTRIG), which the converter needs when more
// than 100 us may pass between two conversions. Without it the first trigger
// must come within 100 us: the caller starts the sample clock right away.
void AdcStart(bool rearmEachTrigger);
// Writes the channel selection (converter stopped) and waits until the chip
// has taken it (CCRDY); a CHSELR write or ADSTART before that is ignored.
void AdcSelectChannels(std::uint32_t chselr);
// Moves the trigger detector (analog watchdog 1) to ADC input `input`: the
// converter is stopped and disabled for the write, and stays so until the
// next AdcStart.
void AdcWatchInput(std::uint32_t input);
// Clears the conversion flags (EOSMP, EOC, EOS, OVR) and a detector event
// (all write-1-to-clear). With DMA requests, a result the DMA never read (EOC
// still set, or an overrun) would hold back every later request.
void AdcClearFlags();

// The trigger detector (analog watchdog 1) on one input. It compares every
// conversion (AWD1EN stays set: CFGR1 may not change while converting); its
// interrupt enable arms and disarms it.
// Loads TR1 with the first-stage (or second-stage) thresholds for the current
// edge and level. The level is clamped to 4095 so that it never spills into
// the other threshold field.
void LoadTriggerThresholds(bool firstStage);
// Arms the detector: a flagged event dropped, its interrupt enabled.
void EnableTriggerDetector();
// Stops the detector and drops an event it may have flagged.
void DisarmTriggerDetector();

// After the sample clock has been stopped, lets the sequence it may just have
// started finish, so that nothing lands in the ring after a restart of the
// transfer (which would shift the channel order) or after a capture ends.
void AwaitSequenceInProgress();
