// The voltmeter: averaged readings of the three inputs on the sampling chain.
#pragma once

#include <cstdint>

// The averaging count as it is used for arming and averaging: limited to
// 1..1024 (0 counts as 1, larger values as 1024), so a block is never empty
// and never runs past the 3072 samples of the buffer.
std::uint32_t VoltmeterScans();

// Arms the transfer for a block of `scans` scans and remembers that count: the
// block is evaluated with the count it was armed with.
void ArmVoltmeterBlock(std::uint32_t scans);

// The main loop's share: keep the sample counter stopped and shrink an armed
// block that is larger than the averaging count now asks for.
void VoltmeterLoopPass();

// True from the moment the voltmeter stops the sample clock to evaluate a
// block until it restarts it: the receive handler then leaves the clock alone.
bool VoltmeterEvaluating();

// "v,r;": the voltmeter takes over the sampling chain; "o;": it gives it back
// (the scope restarts with a settings command the host sent while the
// voltmeter ran, else with the next one); "v,a,N;": the averaging count for
// the next blocks.
void VoltmeterStartCommand();
void VoltmeterStopCommand();
void VoltmeterAverageCommand();
