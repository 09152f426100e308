#include "deferred_arming.hpp"

#include "barrier.hpp"
#include "commands.hpp"

namespace {

enum DeferredKind : std::uint8_t { kSettings, kRearm, kVoltmeter };

// Written by the receive handler (priority 0), consumed by the capture handler
// (priority 2), which the receive handler preempts but not the other way
// round: each side only advances its own count.
constexpr std::uint32_t kSlots = 4;
volatile std::uint8_t g_frameInProgress = 0;
volatile std::uint8_t g_kinds[kSlots];
volatile std::uint32_t g_queued = 0;
volatile std::uint32_t g_done = 0;
SettingsArming g_settings{};  // the latest settings command's arming

void Queue(DeferredKind kind) {
  if (g_queued - g_done >= kSlots) {
    g_kinds[(g_queued - 1u) % kSlots] = kind;  // full: the newest request wins the last slot
    return;
  }
  g_kinds[g_queued % kSlots] = kind;
  g_queued = g_queued + 1u;
}

}  // namespace

bool ScopeFrameInProgress() { return g_frameInProgress != 0; }

void BeginScopeFrame() { g_frameInProgress = 1; }

void DeferSettingsArming(const SettingsArming& arming) {
  g_settings = arming;
  Queue(kSettings);
}

void DeferSingleShotRearm() { Queue(kRearm); }

void DeferVoltmeterStart() { Queue(kVoltmeter); }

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
    const DeferredKind kind = static_cast<DeferredKind>(g_kinds[g_done % kSlots]);
    const SettingsArming settings = g_settings;
    g_done = g_done + 1u;
    switch (kind) {
      case kSettings:
        ApplySettingsArming(settings);
        taken = true;
        break;
      case kRearm:
        taken = SingleShotRearm() || taken;
        break;
      case kVoltmeter:
        StartVoltmeterScans();
        taken = true;
        break;
    }
  }
}
