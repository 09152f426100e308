// The trigger engine: the two-stage edge detector on the converter's analog
// watchdog 1, the phases of an acquisition, and where an edge frame begins.
//
// An edge capture runs through the phases Filling (the ring takes the
// pretrigger part; the sample counter's compare event ends it), Waiting (the
// detector armed) and Post-trigger (the trigger found in the ring, the
// capture's end set so that the trigger sample lands at one fixed frame
// position). A free-running capture is one phase: the next ring lap. No phase
// waits inside a handler: each one ends in an interrupt.
#pragma once

#include <cstdint>

#include "type_defines.hpp"

enum ScopePhase_TypeDef : std::uint8_t {
  SCOPE_IDLE = 0,          // nothing armed: single mode after its capture, the voltmeter
  SCOPE_FREE_RUNNING = 1,  // capturing the next lap
  SCOPE_FILLING = 2,       // edge capture: filling the pretrigger part
  SCOPE_WAITING = 3,       // edge capture: the detector armed
  SCOPE_POST_TRIGGER = 4,  // edge capture: triggered, the end set
};

extern volatile ScopePhase_TypeDef scopePhase;

// The watched channel's place in a sequence of the enabled channels.
std::uint32_t WatchedSlot();

// Starts a new edge capture: the chain restarts and fills the pretrigger part;
// the sample counter's compare event then arms the detector. Returns at once.
void RestartNormalEdgeTrigger();

// Starts a free-running capture: the next lap of the ring from index 0.
void StartFreeRunningCapture();

// Nothing armed, detector off; the chain is left to the caller.
void StopScope();

// The capture handler's share: the pretrigger part is filled; arm the detector.
void ArmTriggerDetector();

// Called by every command that re-programs the sampling chain: a trigger step
// interrupted by it does not finish on a chain that is no longer its own.
void ScopeReconfigured();
