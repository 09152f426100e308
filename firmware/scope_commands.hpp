// The oscilloscope's commands: the acquisition settings command ("a,s,...")
// and the single-shot re-arm ("a,t;"). Each reads the command text and
// leaves it unchanged. While the voltmeter runs, neither touches the
// sampling chain: the settings wait, the re-arm is ignored.
#pragma once

void AcquisitionSettingsCommand();
void SingleShotRearmCommand();

// After the voltmeter's stop command: the latest settings command sent while
// the voltmeter ran, if any, applied now, so that the scope starts with the
// settings the host last asked for. Without one, nothing.
void ApplyPendingAcquisitionSettings();
