// Polling waits over quiet instants, passed in closed form.
//
// A polling wait lets time jump to the next event or quiet instant; with a
// timer wrapping every few cycles that is a jump of a few cycles, after which
// the core reads again, and waits again. From one landing to the next the
// core runs the same instructions, makes the same reads with the same values,
// and the idle-loop watch and the wait detector move on in the same way, as
// long as nothing but quiet instants passes. So when two landings of one run
// of repeats find the core, the wait detector and the idle-loop watch in the
// same state (every count taken as a distance from where the core stands,
// the idle-loop watch's age aside), a whole number of the fastest quiet
// instants' periods apart, the rounds that follow are that round again: time,
// instructions and the counts move on by whole rounds at once, up to the last
// round that ends before the next event, the run's end, another model's quiet
// instant, or the watch's age reaching its limit.
#include <algorithm>

#include "emu/core_registers.hpp"
#include "emu/cpu.hpp"

namespace g0lab::emu {

void Cpu::pass_poll_rounds() {
  const std::uint64_t limit = scheduler_.next_event_time_or(clock_.until());
  PollLanding now{.run = poll_.run(),
                  .exceptions = exceptions_taken_,
                  .queue_events = scheduler_.queue_events_run(),
                  .store_blocks = store_blocks_,
                  .cycle = clock_.now(),
                  .instructions = clock_.instructions(),
                  .skipped = clock_.skipped_cycles(),
                  .idle_cycles = idle_.cycles(),
                  .events = scheduler_.events_run()};
  const PollLanding& last = poll_landing_;
  // Only waiting since the last landing, and this one on a quiet instant.
  const bool waited = last.run == now.run && last.exceptions == now.exceptions &&
                      last.queue_events == now.queue_events &&
                      last.store_blocks == now.store_blocks && now.cycle < limit &&
                      clock_.whole_cycles();
  if (!waited) {
    poll_landing_ = now;
    return;
  }
  now.has_state = true;
  now.core = read_core_registers(uc_, kCodeStateRegIds);
  now.poll = poll_.state(now.instructions);
  now.idle = idle_.state(now.instructions, now.cycle, now.skipped);
  now.idle_age = idle_.age(now.instructions);
  const auto pattern = scheduler_.quiet_pattern_after(last.cycle);
  const std::uint64_t span = now.cycle - last.cycle;
  if (!now.same_state(last) || !pattern || span == 0 || span % pattern->period != 0 ||
      pattern->until <= now.cycle) {
    poll_landing_ = std::move(now);
    return;
  }
  const std::uint64_t bound = std::min(limit, pattern->until);
  std::uint64_t rounds = (bound - 1 - now.cycle) / span;
  // The watch's age stays as it was each round, or grows by the round's
  // instructions: then only the rounds that keep it short of its limit.
  const std::uint64_t lap_instructions = now.instructions - last.instructions;
  if (now.idle_age != last.idle_age) {
    const std::uint64_t limit_age = idle_.age_limit();
    if (now.idle_age - last.idle_age != lap_instructions || lap_instructions == 0 ||
        now.idle_age >= limit_age) {
      rounds = 0;
    } else {
      const std::uint64_t room = (limit_age - now.idle_age) / lap_instructions;
      rounds = std::min(rounds, room > 0 ? room - 1 : 0);
    }
  }
  if (rounds == 0) {
    poll_landing_ = std::move(now);
    return;
  }
  const std::uint64_t instructions = rounds * lap_instructions;
  const std::uint64_t skipped = rounds * (now.skipped - last.skipped);
  const std::uint64_t idle_cycles = rounds * (now.idle_cycles - last.idle_cycles);
  const std::uint64_t events = rounds * (now.events - last.events);
  clock_.pass_laps(now.cycle + rounds * span, instructions, skipped);
  poll_.shift(instructions);
  idle_.shift(instructions, rounds * span, skipped, idle_cycles, events);
  // The landing reached is the same state again, a whole number of rounds on.
  now.cycle = clock_.now();
  now.instructions = clock_.instructions();
  now.skipped = clock_.skipped_cycles();
  now.idle_cycles = idle_.cycles();
  now.events = scheduler_.events_run();
  now.idle_age = idle_.age(now.instructions);
  poll_landing_ = std::move(now);
}

}  // namespace g0lab::emu
