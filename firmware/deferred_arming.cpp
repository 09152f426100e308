#include "deferred_arming.hpp"

#include <cstdint>

#include "barrier.hpp"

namespace {

// Written by the receive handler (priority 0), consumed by the capture handler
// (priority 2), which the receive handler preempts but not the other way
// round: each side only advances its own count.
constexpr std::uint32_t kSlots = 4;
volatile std::uint8_t g_frameInProgress = 0;
DeferredAction volatile g_actions[kSlots];
volatile std::uint32_t g_queued = 0;
volatile std::uint32_t g_done = 0;

}  // namespace

bool ScopeFrameInProgress() { return g_frameInProgress != 0; }

void BeginScopeFrame() { g_frameInProgress = 1; }

void DeferToFrameEnd(DeferredAction action) {
  if (g_queued - g_done >= kSlots) {
    g_actions[(g_queued - 1u) % kSlots] = action;  // full: the newest request wins the last slot
    return;
  }
  g_actions[g_queued % kSlots] = action;
  g_queued = g_queued + 1u;
}

bool EndScopeFrame() {
  bool taken = false;
  for (;;) {
    ReloadSharedState();
    if (g_done == g_queued) {
      g_frameInProgress = 0;
      ReloadSharedState();
      if (g_done == g_queued) return taken;
      g_frameInProgress = 1;  // one slipped in between: still ours to run
      continue;
    }
    const DeferredAction action = g_actions[g_done % kSlots];
    g_done = g_done + 1u;
    taken = action() || taken;
  }
}
