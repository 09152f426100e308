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
// Reads the status register and writes it back with `bit` added: every flag
// set at that moment is cleared (they are all write-1-to-clear).
void AdcAcknowledgeFlags(std::uint32_t bit);

// After the sample clock has been stopped, lets the sequence it may just have
// started finish, so that nothing lands in the ring after a restart of the
// transfer (which would shift the channel order) or after a capture ends.
void AwaitSequenceInProgress();
