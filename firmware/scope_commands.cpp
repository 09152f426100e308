// The acquisition settings command and the single-shot re-arm command.
#include <cstdio>
#include <cstring>

#include "adc.hpp"
#include "commands.hpp"
#include "dma.hpp"
#include "number_parse.hpp"
#include "tim.hpp"
#include "trigger.hpp"

namespace {

// The fastest sample clock: an update every two timer ticks (ARR 1). A reload
// of 0 would stop the counter, though the header would announce 15.6 ns.
constexpr std::uint32_t kMaxSampleRate = kTimerClockHz / 2u;

// Character `back` positions from the end of the command (1 = the last one).
// Positions before the start of a short command read as 0: not "1", and no
// pretrigger letter or trigger channel.
char TailChar(std::uint32_t back) {
  const std::uint32_t n = uartRxChar_cnt;
  if (back > n) return 0;
  return UartRxBuffer[n - back];
}

std::uint32_t WatchdogInputFor(char triggerChannel) {
  switch (triggerChannel) {
    case '0': return 17;  // scope channel 1
    case '1': return 11;  // scope channel 2
    default: return 0;    // "2", and anything else: channel 3
  }
}

// A rate the timer cannot produce is refused and the sample clock keeps its
// prescaler and reload: rate 0 (also an absent field) would divide by zero,
// above 64,000,000 the count would be 0 and wrap ARR to 0xFFFF, and above
// 32,000,000 the reload would be 0, which stops the counter. Returns
// the rate that selects the sampling time: the requested one, or for a
// refused rate the one the timer keeps running at.
std::uint32_t ProgramSampleRate(std::uint32_t rate) {
  const bool accepted = rate != 0 && rate <= kMaxSampleRate;
  if (accepted) ProgramPrescaler(TIM1, rate);
  ApplySampleClockSettings();
  if (accepted) return rate;
  const std::uint32_t ticks = ((TIM1->PSC & 0xFFFFu) + 1u) * ((TIM1->ARR & 0xFFFFu) + 1u);
  return kTimerClockHz / ticks;
}

// The channel header, with the period computed from the timer values really
// in force.
void BuildChannelHeader(std::uint32_t channelCount) {
  const std::uint32_t psc = TIM1->PSC & 0xFFFFu;
  const std::uint32_t arr = TIM1->ARR & 0xFFFFu;
  const double rate = 64000000.0 / static_cast<double>(psc + 1u) / static_cast<double>(arr + 1u);
  const double period = 1.0 / rate;
  std::uint8_t p[8];
  std::memcpy(p, &period, sizeof p);  // little-endian on both builds

  char digits[3];
  std::uint32_t d = 0;
  if (ADC_Settings._ch1_enabled == 1) digits[d++] = '1';
  if (ADC_Settings._ch2_enabled == 1) digits[d++] = '2';
  if (ADC_Settings._ch3_enabled == 1) digits[d++] = '3';

  char* out = reinterpret_cast<char*>(_sync_field);
  int written;
  if (channelCount == 1) {
    written = std::snprintf(out, sizeof _sync_field, "$$C%c,f8%c%c%c%c%c%c%c%c,3072,12,0,3.3;u2",
                            digits[0], p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
  } else if (channelCount == 2) {
    written = std::snprintf(out, sizeof _sync_field, "$$C%c+%c,f8%c%c%c%c%c%c%c%c,3072,12,0,3.3;u2",
                            digits[0], digits[1], p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
  } else {
    written = std::snprintf(out, sizeof _sync_field, "$$C1+2+3,f8%c%c%c%c%c%c%c%c,3072,12,0,3.3;u2",
                            p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
  }
  sync_cnt = written;
}

void ArmFirstStage() {
  trigger = 0;
  LoadTriggerThresholds(true);
}

}  // namespace

// Every setting is stored before the capture is re-armed, so the first capture
// after the command already uses the new channels, pretrigger, level and rate.
void AcquisitionSettingsCommand() {
  ScopeReconfigured();
  // Halt the chain.
  TIM3->CNT = 0;
  TIM3->CR1 &= ~TIM_CR1_CEN;  // every mode below restarts or keeps it stopped
  TIM1->CR1 &= ~TIM_CR1_CEN;
  TIM1->CNT = 0;
  AdcStop();

  switch (UartRxBuffer[4]) {
    case 'r':
      ADC_Settings._triggerSelection = ADC_TRIGGER_NORMAL;
      ADC_Settings._triggerEdge = ADC_TRIGGER_EDGE_RISING;
      break;
    case 'f':
      ADC_Settings._triggerSelection = ADC_TRIGGER_NORMAL;
      ADC_Settings._triggerEdge = ADC_TRIGGER_EDGE_FALLING;
      break;
    case 'a':
      ADC_Settings._triggerSelection = ADC_TRIGGER_AUTOTRIGGER;
      ADC_Settings._triggerEdge = ADC_TRIGGER_EDGE_AUTOTRIGGER;
      break;
    default: break;  // both trigger fields keep their values
  }

  // The chip ignores CHSELR while converting: the stop must have completed.
  AdcStopAndWait();

  // Channels. With no flag "1", channel 1 stays on, so that converter, header
  // and sample counter always agree on at least one channel.
  ADC_Settings._ch1_enabled = 0;
  ADC_Settings._ch2_enabled = 0;
  ADC_Settings._ch3_enabled = 0;
  std::uint32_t chselr = 0;
  std::uint32_t count = 0;
  if (TailChar(6) == '1') {
    ADC_Settings._ch1_enabled = 1;
    chselr |= ADC_CHSELR_CHSEL17;
    ++count;
  }
  if (TailChar(5) == '1') {
    ADC_Settings._ch2_enabled = 1;
    chselr |= ADC_CHSELR_CHSEL11;
    ++count;
  }
  if (TailChar(4) == '1') {
    ADC_Settings._ch3_enabled = 1;
    chselr |= ADC_CHSELR_CHSEL0;
    ++count;
  }
  if (count == 0) {
    ADC_Settings._ch1_enabled = 1;
    chselr = ADC_CHSELR_CHSEL17;
    count = 1;
  }
  AdcSelectChannels(chselr);

  std::uint32_t pretrigger = 2703;
  switch (TailChar(1)) {
    case 'a': pretrigger = 468; break;
    case 'b': pretrigger = 1500; break;
    default: break;
  }

  ADC_Settings._triggerPosition = static_cast<std::uint16_t>(ParseNumberAt(6));

  const std::uint32_t rate = ProgramSampleRate(ParseNumberAt(PositionAfterStar()));
  ADC1->SMPR = (ADC1->SMPR & ~ADC_SMPR_SMP1_Msk) | (SamplingTimeCode(rate) << ADC_SMPR_SMP1_Pos);

  ADC_Settings._chCnt = static_cast<std::uint8_t>(count);

  // The pretrigger length, the header and the arming wait for the end of a
  // frame being sent: that frame is assembled with the old ones.
  const SettingsArming arming{count, pretrigger, TailChar(3) == '1', WatchdogInputFor(TailChar(2))};
  if (ScopeFrameInProgress()) {
    DeferSettingsArming(arming);
    return;
  }
  ApplySettingsArming(arming);
}

void ApplySettingsArming(const SettingsArming& arming) {
  PRETIGGER_SAMPLES_CNT = arming.pretrigger;
  BuildChannelHeader(arming.channelCount);

  // Operating mode, by the single flag and the edge as it now stands.
  const bool single = arming.single;
  const std::uint32_t awd1ch = arming.watchdogInput;
  if (single && ADC_Settings._triggerEdge == ADC_TRIGGER_EDGE_AUTOTRIGGER) {
    // Nothing runs: every single-shot re-arm command takes one capture.
    ADC_Settings._triggerSelection = ADC_TRIGGER_SINGLE;
    DisarmTriggerDetector();
  } else if (single) {
    // Straight into waiting for the trigger; conversions begin when the
    // end-of-command reset starts the sample clock.
    ADC_Settings._triggerSelection = ADC_TRIGGER_SINGLE;
    DisarmTriggerDetector();
    ADC1->CFGR1 = (ADC1->CFGR1 & ~ADC_CFGR1_AWD1CH_Msk) | (awd1ch << ADC_CFGR1_AWD1CH_Pos);
    ArmFirstStage();
    ADC1->CFGR1 |= ADC_CFGR1_AWD1EN;
    AdcStart();
    TIM1->CR1 |= TIM_CR1_CEN;  // also when armed at the end of a frame
  } else if (ADC_Settings._triggerEdge == ADC_TRIGGER_EDGE_AUTOTRIGGER) {
    // Free-running: no trigger is used, the detector stays disarmed.
    DisarmTriggerDetector();
    AdcStart();
    TIM3->CR1 &= ~TIM_CR1_CEN;
    TIM1->CR1 &= ~TIM_CR1_CEN;
    TIM1->CNT = 0;
    TIM3->CNT = 0;
    TIM3->CCR1 = kRingSamples;
    InitDMA_ADC(ADC_Channel_1, kRingSamples);
    TIM3->CR1 |= TIM_CR1_CEN;
    TIM1->CR1 |= TIM_CR1_CEN;
  } else {
    ADC1->CFGR1 = (ADC1->CFGR1 & ~ADC_CFGR1_AWD1CH_Msk) | (awd1ch << ADC_CFGR1_AWD1CH_Pos);
    ArmFirstStage();
    RestartNormalEdgeTrigger();
  }
}

void SingleShotRearmCommand() {
  if (ADC_Settings._triggerSelection != ADC_TRIGGER_SINGLE) return;
  if (ScopeFrameInProgress()) {
    DeferSingleShotRearm();
    return;
  }
  SingleShotRearm();
}

bool SingleShotRearm() {
  if (ADC_Settings._triggerSelection != ADC_TRIGGER_SINGLE) return false;
  ScopeReconfigured();
  // The ring restarts on a sequence boundary: the clock stops and the sequence
  // it may just have started is let finish before the transfer restarts.
  TIM1->CR1 &= ~TIM_CR1_CEN;
  AwaitSequenceInProgress();
  if (ADC_Settings._triggerEdge == ADC_TRIGGER_EDGE_AUTOTRIGGER) {
    InitDMA_ADC(ADC_Channel_1, kRingSamples);
    AdcStart();
    RestartTriggerTimers(kRingSamples / SequenceLength());
  } else {
    RestartNormalEdgeTrigger();
  }
  return true;
}
