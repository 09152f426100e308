// The two-stage edge trigger on the converter's analog watchdog 1.
#pragma once

#include <cstdint>

#include "type_defines.hpp"

// Loads TR1 with the first-stage (or second-stage) thresholds for the current
// edge and level. The level is clamped to 4095 so that it never spills into
// the other threshold field.
void LoadTriggerThresholds(bool firstStage);

// Stops the detector and drops an event it may have flagged, so that no stale
// event reaches the handler.
void DisarmTriggerDetector();

// Starts a new edge capture: fills the pretrigger part, then arms the
// detector. Returns early, without arming, when a command re-configures the
// acquisition while it waits (see ScopeReconfigured).
void RestartNormalEdgeTrigger();

// Called by every command that re-programs the sampling chain: a re-arm or a
// trigger step that is waiting in a lower-priority handler gives up instead of
// finishing on a chain that is no longer its own.
void ScopeReconfigured();
