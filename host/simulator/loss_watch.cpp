#include "host/simulator/loss_watch.hpp"

#include <cstdio>
#include <memory>

#include "host/lib/terminal_text.hpp"
#include "sim/host_line.hpp"
#include "sim/usart.hpp"

namespace g0lab::simulator {
namespace {

// A probe looks this many cycles before a character's stop bit ends.
constexpr std::uint64_t kProbeLead = 4;
// Characters of a lost text shown in its warning.
constexpr std::size_t kShownCharacters = 40;

}  // namespace

void LossWatch::watch(const std::string& text, std::uint64_t last_end) {
  if (text.empty()) return;
  auto burst = std::make_shared<Burst>();
  burst->text = text;
  burst->remaining = text.size();
  sim::Scheduler& scheduler = device_.board().scheduler();
  const std::uint64_t character = sim::HostLine::character_end(0, 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The line spaces characters by one character time (rounded per run);
    // a few cycles early is still after the previous character landed.
    const std::uint64_t end = last_end - (text.size() - 1 - i) * character;
    const std::uint64_t at = end > kProbeLead ? end - kProbeLead : 0;
    probes_.emplace_back(scheduler).arm_at(at, [this, burst] { probe(*burst); });
  }
  // Probes that have looked are done with.
  while (!probes_.empty() && !probes_.front().armed()) probes_.pop_front();
}

void LossWatch::probe(Burst& b) {
  using sim::Usart;
  Usart& usart = device_.board().usart1();
  if ((usart.peek(Usart::kCr1) & (Usart::kUe | Usart::kRe)) != (Usart::kUe | Usart::kRe))
    ++b.before_enabled;
  else if (usart.peek(Usart::kIsr) & Usart::kRxne)
    ++b.while_busy;
  if (--b.remaining == 0) report(b);
}

void LossWatch::report(const Burst& b) {
  const double t = device_.now();
  std::string shown = host::escaped_ascii(b.text.substr(0, kShownCharacters));
  if (b.text.size() > kShownCharacters) shown += "...";
  if (b.before_enabled)
    std::fprintf(stderr,
                 "g0lab-sim: warning: t=%.6f s: %zu of the %zu characters of \"%s\" arrived "
                 "before the device's receiver was enabled and were lost (the %s device enables "
                 "it during its start-up; send later)\n",
                 t, b.before_enabled, b.text.size(), shown.c_str(),
                 std::string(device_.kind()).c_str());
  if (b.while_busy)
    std::fprintf(stderr,
                 "g0lab-sim: warning: t=%.6f s: %zu characters of \"%s\" were lost: they arrived "
                 "while the device was still executing a command (wait for each command to "
                 "finish before sending the next)\n",
                 t, b.while_busy, shown.c_str());
}

}  // namespace g0lab::simulator
