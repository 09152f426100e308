// The sampling chain as one unit: the sample clock (TIM1) starts one
// conversion sequence per update (ADC1), the DMA writes every result into the
// ring, and the sample counter (TIM3) counts the sequences.
//
// The sample counter also ends a capture in hardware. Its OC1REF drives its
// TRGO, and TRGO gates the sample clock (TIM1 in gated mode): while a capture
// end is set, OC1REF goes low when the count reaches it, so the clock stops
// right after the update that started the capture's last sequence, however
// late the capture handler runs and whatever preempts it. Otherwise OC1REF is
// forced high and the clock runs freely.
//
// The counter counts modulo kSampleCounterTop + 1 = 64,512 sequences, a whole
// number of ring laps for one, two and three channels (21 x 3072 samples), so
// that after a restart a count always names the sequence's place in the ring.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kSampleCounterTop = 64511;
inline constexpr std::uint32_t kSampleCounterModulus = kSampleCounterTop + 1u;
// A compare value above the top: never reached, no compare event.
inline constexpr std::uint32_t kNoCounterEvent = 0xFFFF;

static_assert(kSampleCounterModulus % 3072u == 0 && kSampleCounterModulus % 1536u == 0 &&
              kSampleCounterModulus % 1024u == 0);

// Start-up: the counter counts the sample clock's updates and gates it; the
// gate is open.
void InitSampleCounter();

// Sequences of the enabled channels in one ring lap.
std::uint32_t SequencesPerRing();

// Restarts the whole chain cleanly, whatever ran before: clock stopped, the
// converter stopped and its flags cleared (a result left unread holds back
// every DMA request), the ring from index 0, counter and clock from 0, gate
// open, no compare event; then the converter enabled afresh and converting,
// counting and the clock on. Called with interrupts enabled.
void RestartSamplingChain();

// Whether the converter must rearm at every trigger (LFTRIG): when the sample
// period exceeds half the 100 us it may sit idle, and whenever the voltmeter
// owns the chain, which stops the sample clock for each evaluation (about
// 10 ms) with the converter left started, whatever rate a settings command
// gave the clock meanwhile.
bool ConverterRearmsEachTrigger();

// Stops the clock, the converter (the stop awaited) and the counter.
void StopSamplingChain();

// A compare event (the counter's interrupt) when the count reaches
// `sequence`; the clock keeps running.
void SetCounterEvent(std::uint32_t sequence);

// The capture ends when the count reaches `sequence` (mod 64,512): the clock
// stops there and the compare event follows. The gate must be open.
void SetCaptureEnd(std::uint32_t sequence);

// Gate open and no compare event, for whoever runs the clock on its own.
void OpenSampleClockGate();
