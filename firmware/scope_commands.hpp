// The oscilloscope's commands: the acquisition settings command ("a,s,...")
// and the single-shot re-arm ("a,t;"). Each reads the command text and
// leaves it unchanged.
#pragma once

void AcquisitionSettingsCommand();
void SingleShotRearmCommand();
