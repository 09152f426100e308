// The acquisition settings command and the single-shot re-arm command.
#include "scope_commands.hpp"

#include "adc.hpp"
#include "capture.hpp"
#include "command_text.hpp"
#include "deferred_arming.hpp"
#include "ieee_ratio.hpp"
#include "sampling_chain.hpp"
#include "text_writer.hpp"
#include "tim.hpp"
#include "trigger.hpp"

namespace {

// What the settings command arms when it may: the parts of the settings a
// frame in progress depends on, and the operating mode.
struct SettingsArming {
  std::uint32_t channelCount;
  std::uint32_t pretrigger;
  bool single;
  std::uint32_t watchdogInput;
};

// The latest settings command's arming, when it waits for the end of a frame.
SettingsArming g_deferredArming{};

// What a settings command asks for, read from its text ("a,s,E,L*R,123SWP;":
// edge, level, rate, the three channel flags, single, watched channel,
// pretrigger length), before any of it is applied.
struct SettingsRequest {
  char edge;            // 'r' rising, 'f' falling, 'a' automatic; else the trigger stays
  std::uint16_t level;  // the trigger level
  std::uint32_t rate;   // sample instants per second; 0 keeps the clock
  bool channelOn[kMaxScopeChannels];  // "1" enables the channel
  bool single;                        // single-shot operation
  std::uint32_t watchdogInput;        // the converter input the trigger detector watches
  std::uint32_t pretrigger;           // samples before the trigger
};

// The watched channel's input: "0", "1", and anything else channel 3.
std::uint32_t WatchdogInputFor(char triggerChannel) {
  switch (triggerChannel) {
    case '0': return kChannelInput[0];
    case '1': return kChannelInput[1];
    default: return kChannelInput[2];
  }
}

// "a" and "b" the two shorter pretrigger lengths, anything else the longest.
std::uint32_t PretriggerFor(char letter) {
  switch (letter) {
    case 'a': return kPretriggerLengths[0];
    case 'b': return kPretriggerLengths[1];
    default: return kPretriggerLengths[2];
  }
}

// A settings command that came while the voltmeter ran: the voltmeter owns
// the sampling chain then, so the request waits for the voltmeter's stop
// command. Only the latest one is kept. Both are written in the receive
// handler only.
SettingsRequest g_pendingRequest{};
bool g_requestPending = false;

SettingsRequest ParseSettingsRequest() {
  SettingsRequest r{};
  r.edge = UartRxBuffer[4];
  r.single = TailChar(3) == '1';
  for (std::uint32_t ch = 0; ch < kMaxScopeChannels; ++ch)
    r.channelOn[ch] = TailChar(6 - ch) == '1';
  r.pretrigger = PretriggerFor(TailChar(1));
  r.level = static_cast<std::uint16_t>(ParseNumberAt(6));
  r.rate = ParseNumberAt(PositionAfterStar());
  r.watchdogInput = WatchdogInputFor(TailChar(2));
  return r;
}

// The trigger's selection and edge. Single-shot operation holds at once.
void ApplyTriggerMode(const SettingsRequest& r) {
  switch (r.edge) {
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
  if (r.single) ADC_Settings._triggerSelection = ADC_TRIGGER_SINGLE;
}

// The channel flags and the converter's selection; returns the channel count.
// With no flag "1", channel 1 stays on, so that converter, header and sample
// counter always agree on at least one channel.
std::uint32_t ApplyChannels(const SettingsRequest& r) {
  ADC_Settings._ch1_enabled = 0;
  ADC_Settings._ch2_enabled = 0;
  ADC_Settings._ch3_enabled = 0;
  std::uint32_t chselr = 0;
  std::uint32_t count = 0;
  if (r.channelOn[0]) {
    ADC_Settings._ch1_enabled = 1;
    chselr |= ChannelChselr(0);
    ++count;
  }
  if (r.channelOn[1]) {
    ADC_Settings._ch2_enabled = 1;
    chselr |= ChannelChselr(1);
    ++count;
  }
  if (r.channelOn[2]) {
    ADC_Settings._ch3_enabled = 1;
    chselr |= ChannelChselr(2);
    ++count;
  }
  if (count == 0) {
    ADC_Settings._ch1_enabled = 1;
    chselr = ChannelChselr(0);
    count = 1;
  }
  AdcSelectChannels(chselr);
  return count;
}

// The sample clock for `rate` with `channels` enabled. Rate 0 (also an
// absent field) keeps the clock as it runs: it would divide by zero. A rate
// above what the chain samples intact with these channels is limited to that
// highest rate, so every sequence ends before the next tick and the header
// announces the period really sampled.
void ProgramSampleRate(std::uint32_t rate, std::uint32_t channels) {
  const std::uint32_t running = kTimerClockHz / SampleClockTicks();
  const std::uint32_t limit = MaxSampleRate(channels);
  std::uint32_t wanted = rate;
  if (wanted == 0)
    wanted = running > limit ? limit : 0;
  else if (wanted > limit)
    wanted = limit;
  if (wanted != 0) ProgramPrescaler(TIM1, wanted);
  ApplySampleClockSettings();
}

// The longest sampling time the sample clock as programmed leaves room for.
void ProgramSamplingTime(std::uint32_t channels) {
  ADC1->SMPR = (ADC1->SMPR & ~ADC_SMPR_SMP1_Msk) |
               (SamplingTimeCode(SampleClockTicks(), channels) << ADC_SMPR_SMP1_Pos);
}

// The channel header, with the period of the timer values really in force:
// (PSC + 1)(ARR + 1) ticks of 64 MHz, as the IEEE double nearest that ratio,
// its 8 bytes least significant first.
void BuildChannelHeader(std::uint32_t channelCount) {
  const std::uint32_t ticks = SampleClockTicks();
  const std::uint64_t period = DoubleBitsOfRatio(ticks, kTimerClockHz);

  TextWriter header{reinterpret_cast<char*>(_sync_field), sizeof _sync_field};
  header.Put("$$C");
  if (channelCount == 1 || channelCount == 2) {
    bool first = true;
    const std::uint8_t enabled[3] = {ADC_Settings._ch1_enabled, ADC_Settings._ch2_enabled,
                                     ADC_Settings._ch3_enabled};
    for (std::uint32_t ch = 0; ch < 3; ++ch) {
      if (enabled[ch] != 1) continue;
      if (!first) header.Put('+');
      header.Put(static_cast<char>('1' + ch));
      first = false;
    }
  } else {
    header.Put("1+2+3");
  }
  header.Put(",f8");
  for (unsigned byte = 0; byte < 8; ++byte)
    header.Put(static_cast<char>((period >> (8 * byte)) & 0xFFu));
  header.Put(",3072,12,0,3.3;u2");
  sync_cnt = header.Finish();
}

void ApplySettingsArming(const SettingsArming& arming);
bool SingleShotRearm();

bool ApplyDeferredSettingsArming() {
  const SettingsArming arming = g_deferredArming;
  ApplySettingsArming(arming);
  return true;
}

// Every setting is stored before the capture is re-armed, so the first capture
// after the command already uses the new channels, pretrigger, level and rate.
// The operating mode holds at once, even when the restart of the chain waits
// for the end of a frame being sent (a single-shot re-arm that follows is then
// deferred behind it, not lost).
void ApplySettingsRequest(const SettingsRequest& request) {
  ScopeReconfigured();
  StopScope();
  StopSamplingChain();  // the chip ignores CHSELR while converting: the stop has completed

  ApplyTriggerMode(request);
  const std::uint32_t count = ApplyChannels(request);
  ADC_Settings._triggerPosition = request.level;
  ProgramSampleRate(request.rate, count);
  ProgramSamplingTime(count);
  ADC_Settings._chCnt = static_cast<std::uint8_t>(count);

  // The pretrigger length, the header and the arming wait for the end of a
  // frame being sent: that frame is assembled with the old ones.
  const SettingsArming arming{count, request.pretrigger, request.single, request.watchdogInput};
  if (ScopeFrameInProgress()) {
    g_deferredArming = arming;
    DeferToFrameEnd(ApplyDeferredSettingsArming);
    return;
  }
  ApplySettingsArming(arming);
}

}  // namespace

// While the voltmeter runs, its blocks are three inputs scanned every 10 ms:
// a channel selection, sample clock, sampling time or transfer of the scope's
// programmed under it would turn its readings into channel 1's at the scope's
// rate. The request waits for the stop command instead.
void AcquisitionSettingsCommand() {
  const SettingsRequest request = ParseSettingsRequest();
  if (ADC_Settings._volmeterEnabled == 1) {
    g_pendingRequest = request;
    g_requestPending = true;
    return;
  }
  ApplySettingsRequest(request);
}

void ApplyPendingAcquisitionSettings() {
  if (!g_requestPending) return;
  g_requestPending = false;
  ApplySettingsRequest(g_pendingRequest);
}

namespace {

void ApplySettingsArming(const SettingsArming& arming) {
  PRETIGGER_SAMPLES_CNT = arming.pretrigger;
  BuildChannelHeader(arming.channelCount);
  AdcWatchInput(arming.watchdogInput);

  // Operating mode, by the single flag and the edge as they now stand.
  if (arming.single && ADC_Settings._triggerEdge == ADC_TRIGGER_EDGE_AUTOTRIGGER) {
    // Nothing runs: every single-shot re-arm command takes one capture.
    StopScope();
  } else if (ADC_Settings._triggerEdge == ADC_TRIGGER_EDGE_AUTOTRIGGER) {
    StartFreeRunningCapture();
  } else {
    // An edge capture, single or continuous: the pretrigger part fills with
    // fresh samples first, then the detector waits for the edge.
    RestartNormalEdgeTrigger();
  }
}

// Returns false when single-shot operation is not selected, or when the
// voltmeter runs (also one started while the re-arm waited for the end of a
// frame): the chain is the voltmeter's, and there is no capture to take.
bool SingleShotRearm() {
  if (ADC_Settings._triggerSelection != ADC_TRIGGER_SINGLE) return false;
  if (ADC_Settings._volmeterEnabled == 1) return false;
  ScopeReconfigured();
  if (ADC_Settings._triggerEdge == ADC_TRIGGER_EDGE_AUTOTRIGGER) {
    StartFreeRunningCapture();
  } else {
    RestartNormalEdgeTrigger();
  }
  return true;
}

}  // namespace

void SingleShotRearmCommand() {
  if (ADC_Settings._triggerSelection != ADC_TRIGGER_SINGLE) return;
  if (ScopeFrameInProgress()) {
    DeferToFrameEnd(SingleShotRearm);
    return;
  }
  SingleShotRearm();
}
