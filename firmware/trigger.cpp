#include "trigger.hpp"

#include "adc.hpp"
#include "barrier.hpp"
#include "chip/handlers.hpp"
#include "dma.hpp"
#include "tim.hpp"

std::uint8_t trigger = 0;
constinit std::uint32_t PRETIGGER_SAMPLES_CNT = 468;
std::uint32_t pretrigger_endIndex = 0;

namespace {
volatile std::uint8_t g_scopeEpoch = 0;
}  // namespace

void ScopeReconfigured() { g_scopeEpoch = static_cast<std::uint8_t>(g_scopeEpoch + 1u); }

void LoadTriggerThresholds(bool firstStage) {
  std::uint32_t level = ADC_Settings._triggerPosition;
  if (level > 4095u) level = 4095u;
  const bool rising = ADC_Settings._triggerEdge == ADC_TRIGGER_EDGE_RISING;
  ADC1->TR1 = 0;
  if (rising == firstStage) {
    // Waiting for a sample below the level.
    ADC1->TR1 |= (4095u << ADC_TR1_HT1_Pos) | (level << ADC_TR1_LT1_Pos);
  } else {
    // Waiting for a sample above the level.
    ADC1->TR1 |= level << ADC_TR1_HT1_Pos;
  }
}

void DisarmTriggerDetector() {
  ADC1->CFGR1 &= ~ADC_CFGR1_AWD1EN;
  ADC1->ISR = ADC_ISR_AWD1;
}

void RestartNormalEdgeTrigger() {
  const std::uint8_t epoch = g_scopeEpoch;
  DisarmTriggerDetector();  // no event counts while the pretrigger part fills
  AdcStart();
  InitDMA_ADC(ADC_Channel_1, kRingSamples);
  RestartTriggerTimers(kRingSamples / SequenceLength());
  const std::uint32_t fill = PRETIGGER_SAMPLES_CNT / SequenceLength();
  while (TIM3->CNT < fill) {
    ReloadSharedState();
    if (g_scopeEpoch != epoch) return;
  }
  TIM3->CR1 &= ~TIM_CR1_CEN;  // the ring keeps filling, the counter holds
  AdcAcknowledgeFlags(ADC_ISR_EOC);
  while ((ADC1->ISR & ADC_ISR_EOS) == 0u) {
    ReloadSharedState();
    if (g_scopeEpoch != epoch) return;
  }
  ADC1->CFGR1 |= ADC_CFGR1_AWD1EN;
}

// First event: the watched channel is on the far side of the level; the
// second-stage thresholds then wait for it to cross back. Second event: the
// trigger. The detector is disarmed there and stays so until the next re-arm,
// so the post-trigger part of a capture is never restarted by a later edge.
extern "C" void ADC1_IRQHandler() {
  const std::uint8_t epoch = g_scopeEpoch;
  if ((ADC1->ISR & ADC_ISR_AWD1) != 0u && trigger == 0) {
    trigger = 1;
    LoadTriggerThresholds(false);
  } else if ((ADC1->ISR & ADC_ISR_AWD1) != 0u && trigger == 1) {
    ADC1->CFGR1 &= ~ADC_CFGR1_AWD1EN;
    AdcAcknowledgeFlags(ADC_ISR_EOC);
    bool stale = false;
    while ((ADC1->ISR & ADC_ISR_EOS) == 0u) {
      ReloadSharedState();
      if (g_scopeEpoch != epoch) {
        stale = true;
        break;
      }
    }
    if (!stale) {
      pretrigger_endIndex = kRingSamples - (DMA1_Channel1->CNDTR & DMA_CNDTR_NDT_Msk);
      if (pretrigger_endIndex >= kRingSamples) pretrigger_endIndex %= kRingSamples;
      // The post-trigger count starts at the next tick; the sample clock is
      // not restarted, so the frame keeps one time base across the trigger.
      // The frame ends two sequences after the post-trigger part proper (the
      // trigger point lies two sequences behind the index read here), so the
      // count takes those two sequences too: otherwise the last samples of
      // the frame would be left over from the ring's previous lap.
      RestartSampleCounter((kRingSamples - PRETIGGER_SAMPLES_CNT) / SequenceLength() + 2u);
      LoadTriggerThresholds(true);
      pretrigger_endIndex += 2u * SequenceLength();
      if (pretrigger_endIndex >= kRingSamples) pretrigger_endIndex -= kRingSamples;
      trigger = 0;
    }
  }
  AdcAcknowledgeFlags(ADC_ISR_AWD1);
}
