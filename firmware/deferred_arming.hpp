// While the capture handler sends a frame, the ring it sends from must not
// change, nor the header and pretrigger length it is assembled with. A command
// that would restart the sampling chain meanwhile (the settings command, the
// single-shot re-arm, the voltmeter start) stores what it can at once and
// leaves the arming to the end of the frame, where the capture handler runs
// it instead of its own restart.
#pragma once

#include <cstdint>

// What the settings command arms when it may: the parts of the settings the
// frame in progress depends on, and the operating mode.
struct SettingsArming {
  std::uint32_t channelCount;
  std::uint32_t pretrigger;
  bool single;
  std::uint32_t watchdogInput;
};

// From the moment the capture handler stops the chain until its frame is out.
bool ScopeFrameInProgress();
void BeginScopeFrame();

void DeferSettingsArming(const SettingsArming& arming);
void DeferSingleShotRearm();
void DeferVoltmeterStart();

// The frame is out: runs what was deferred, in the order it arrived (and what
// arrives while it runs), then marks the frame ended. True if any of it took
// over the sampling chain, so that the capture handler does not restart it.
bool EndScopeFrame();
