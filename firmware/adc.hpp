// The converter: set-up and the small operations the acquisition and the
// voltmeter share.
#pragma once

#include <cstdint>

#include "type_defines.hpp"

retValue_TypeDef InitADC(ADC_Samplig_settigns_HandleTypedef* pADC_Settings);

// Requests a conversion stop if the converter is converting (the chip takes
// ADSTP only while ADSTART is 1).
void AdcStop();
// The same, then waits until the stop has completed (ADSTP reads 0).
void AdcStopAndWait();
// Starts converting on the hardware trigger; a stop still completing is
// awaited first, since the chip ignores ADSTART until then.
void AdcStart();
// Writes the channel selection (converter stopped) and waits until the chip
// has taken it (CCRDY); a CHSELR write or ADSTART before that is ignored.
void AdcSelectChannels(std::uint32_t chselr);
// Clears the conversion flags (EOSMP, EOC, EOS, OVR) and a detector event
// (all write-1-to-clear). With DMA requests, a result the DMA never read (EOC
// still set, or an overrun) would hold back every later request.
void AdcClearFlags();

// The trigger detector (analog watchdog 1) on one input.
// Loads TR1 with the first-stage (or second-stage) thresholds for the current
// edge and level. The level is clamped to 4095 so that it never spills into
// the other threshold field.
void LoadTriggerThresholds(bool firstStage);
// Stops the detector and drops an event it may have flagged.
void DisarmTriggerDetector();

// After the sample clock has been stopped, lets the sequence it may just have
// started finish, so that nothing lands in the ring after a restart of the
// transfer (which would shift the channel order) or after a capture ends.
void AwaitSequenceInProgress();
