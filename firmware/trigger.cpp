#include "trigger.hpp"

#include "adc.hpp"
#include "chip/handlers.hpp"
#include "chip/nvic.hpp"
#include "sampling_chain.hpp"
#include "trigger_search.hpp"

G0LAB_READ_BY_NAME std::uint8_t trigger = 0;
G0LAB_READ_BY_NAME constinit std::uint32_t PRETIGGER_SAMPLES_CNT = 468;
G0LAB_READ_BY_NAME std::uint32_t pretrigger_endIndex = 0;
G0LAB_READ_BY_NAME volatile ScopePhase_TypeDef scopePhase = SCOPE_IDLE;

namespace {

volatile std::uint8_t g_scopeEpoch = 0;

// The edge capture being armed, fixed when it is armed.
struct EdgeCapture {
  std::uint32_t slot;      // the watched channel's place in a sequence
  std::uint32_t lead;      // whole sequences before the trigger's: TriggerFrameIndex / k
  std::uint32_t lookback;  // how far back the trigger search may reach
};
EdgeCapture g_edge{};

void ArmFirstStage() {
  trigger = 0;
  LoadTriggerThresholds(true);
  EnableTriggerDetector();
}

// The ring's state at the trigger, read at one instant (interrupts masked).
struct RingPosition {
  std::uint32_t started;  // sequences started since the restart, modulo 64,512
  std::uint32_t written;  // ring index the next result goes to
  bool wrapped;           // the count has wrapped since the restart
};

RingPosition ReadRingPosition() {
  RingPosition p;
  p.started = TIM3->CNT & 0xFFFFu;
  p.written = (kRingSamples - (DMA1_Channel1->CNDTR & DMA_CNDTR_NDT_Msk)) % kRingSamples;
  // Read after the count: a wrap in between only makes a large count look wrapped.
  p.wrapped = (TIM3->SR & TIM_SR_UIF) != 0u;
  return p;
}

// The search around a trigger seen at `p`: from the newest sequence whose
// watched sample is written, back as far as a capture from there can still be
// completed, and never before the end of the pretrigger fill.
bool PlanSearch(const RingPosition& p, TriggerSearch& s) {
  const std::uint32_t k = SequenceLength();
  const std::uint32_t per_ring = kRingSamples / k;
  if (!p.wrapped && p.started == 0) return false;
  const std::uint32_t last = (p.started + kSampleCounterModulus - 1u) % kSampleCounterModulus;
  const std::uint32_t written_of_last =
      (p.written + kRingSamples - (last % per_ring) * k) % kRingSamples;
  const std::uint32_t newest = written_of_last > g_edge.slot
                                   ? last
                                   : (last + kSampleCounterModulus - 1u) % kSampleCounterModulus;
  std::uint32_t span = g_edge.lookback;
  if (!p.wrapped) {
    if (newest < g_edge.lead) return false;
    if (newest - g_edge.lead < span) span = newest - g_edge.lead;
  }
  s.ring = ADC_Channel_1;
  s.channels = k;
  s.slot = g_edge.slot;
  s.level = ADC_Settings._triggerPosition > kMaxTriggerLevel ? kMaxTriggerLevel
                                                             : ADC_Settings._triggerPosition;
  s.rising = ADC_Settings._triggerEdge == ADC_TRIGGER_EDGE_RISING;
  s.modulus = kSampleCounterModulus;
  s.newest = newest;
  s.span = span;
  return true;
}

// Sets the capture's end so that the trigger sample in sequence `found` lands
// at the trigger frame index; false when the count is already too close to
// (or past) that end for the capture to complete.
bool CommitTrigger(std::uint32_t found) {
  const std::uint32_t k = SequenceLength();
  const std::uint32_t per_ring = kRingSamples / k;
  const std::uint32_t end = (found + per_ring - g_edge.lead) % kSampleCounterModulus;
  const std::uint32_t now = TIM3->CNT & 0xFFFFu;
  const std::uint32_t ahead = (end + kSampleCounterModulus - now) % kSampleCounterModulus;
  if (ahead < 3u || ahead > per_ring) return false;
  const std::uint32_t start = ((found % per_ring + per_ring - g_edge.lead) % per_ring) * k;
  pretrigger_endIndex = (start + PRETIGGER_SAMPLES_CNT) % kRingSamples;
  SetCaptureEnd(end);
  trigger = 0;
  scopePhase = SCOPE_POST_TRIGGER;
  return true;
}

}  // namespace

void ScopeReconfigured() { g_scopeEpoch = static_cast<std::uint8_t>(g_scopeEpoch + 1u); }

std::uint32_t WatchedSlot() {
  const std::uint32_t input = (ADC1->CFGR1 & ADC_CFGR1_AWD1CH_Msk) >> ADC_CFGR1_AWD1CH_Pos;
  // The channels convert in their order: the slot counts the enabled ones before.
  std::uint32_t slot = 0;
  if (input == kChannelInput[0]) return 0;
  if (ADC_Settings._ch1_enabled == 1) ++slot;
  if (input == kChannelInput[1]) return slot;
  if (ADC_Settings._ch2_enabled == 1) ++slot;
  return slot;
}

void RestartNormalEdgeTrigger() {
  DisarmTriggerDetector();  // no event counts while the pretrigger part fills
  const std::uint32_t k = SequenceLength();
  const std::uint32_t slot = WatchedSlot();
  const std::uint32_t lead = TriggerFrameIndex(PRETIGGER_SAMPLES_CNT, k, slot) / k;
  g_edge.slot = slot;
  g_edge.lead = lead;
  // A trigger found further back could not be followed by its post-trigger
  // part any more (a few sequences of margin to set the end).
  g_edge.lookback = SequencesPerRing() - lead - 4u;
  RestartSamplingChain();
  SetCounterEvent(lead);
  scopePhase = SCOPE_FILLING;
}

void StartFreeRunningCapture() {
  DisarmTriggerDetector();
  RestartSamplingChain();
  SetCaptureEnd(SequencesPerRing());
  scopePhase = SCOPE_FREE_RUNNING;
}

void StopScope() {
  DisarmTriggerDetector();
  scopePhase = SCOPE_IDLE;
}

void ArmTriggerDetector() {
  SetCounterEvent(kNoCounterEvent);
  ArmFirstStage();
  scopePhase = SCOPE_WAITING;
}

// First event: the watched channel is on the far side of the level; the
// second-stage thresholds then wait for it to cross back. Second event: the
// trigger. The detector is disarmed there; the trigger sample itself is found
// in the ring, not estimated from how late this handler runs, and the
// capture's end is set from it. The receive handler may preempt the search;
// the steps before and after it run with interrupts masked, so a command
// that re-programs the chain meanwhile is seen and wins.
extern "C" void ADC1_IRQHandler() {
  __disable_irq();
  const bool event = (ADC1->ISR & ADC_ISR_AWD1) != 0u;
  ADC1->ISR = ADC_ISR_AWD1;
  if (!event || scopePhase != SCOPE_WAITING) {
    if (scopePhase != SCOPE_WAITING) DisarmTriggerDetector();
    __enable_irq();
    return;
  }
  if (trigger == 0) {
    trigger = 1;
    LoadTriggerThresholds(false);
    // A conversion that ended before the new thresholds were in place was
    // judged by the old ones: its flag is no second-stage event. (Should a
    // real one be dropped with it, the next sample beyond the level flags
    // again, and the search finds the first one in the ring anyway.)
    ADC1->ISR = ADC_ISR_AWD1;
    __enable_irq();
    return;
  }
  ADC1->IER &= ~ADC_IER_AWD1IE;
  const RingPosition position = ReadRingPosition();
  const std::uint8_t epoch = g_scopeEpoch;
  __enable_irq();

  TriggerSearch search{};
  const std::int32_t found =
      PlanSearch(position, search) ? FindTriggerSequence(search) : kNoTriggerFound;

  __disable_irq();
  if (g_scopeEpoch == epoch && scopePhase == SCOPE_WAITING) {
    if (found == kNoTriggerFound || !CommitTrigger(static_cast<std::uint32_t>(found))) {
      ArmFirstStage();  // no edge a capture can follow: wait for the next one
    }
  }
  __enable_irq();
}
