// The soak's checks of what the device sent, message by message as it
// arrives, against what the host sent (HostRecord):
//  - every byte on the line belongs to a message that decodes whole;
//  - every frame's header announces the settings in force when its capture
//    began (the channels, and the period the firmware derives from the rate
//    the host asked for), and its samples lie in their channels' bands;
//  - no capture the firmware's rules say must be sent is missing: in a
//    continuous mode the line never falls silent for longer than a ring of
//    samples (plus, with a trigger, two periods of the watched signal); a
//    single-shot arm is answered by one frame, and no frame comes unarmed;
//    while the voltmeter runs, no frame comes and its readings keep coming;
//  - every voltmeter reading lies in its channels' bands; with the meter on
//    generator 2, every frequency it reports once settled is generator 2's;
//  - every UI description is whole and answers its request within the
//    bound (20 ms, or right after the message in progress).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "bench/session_checks.hpp"
#include "bench/soak_session.hpp"
#include "sim/device.hpp"

namespace g0lab::soak {

// What the checker saw, for the report.
struct CheckedCounts {
  std::map<std::string, std::size_t> by_kind;  // messages, by the decoder's kind names
  std::array<std::size_t, kMaxScopeChannels + 1> frames_by_count{};
  std::size_t headers = 0, headers_of_previous_settings = 0, frames = 0, readings = 0, values = 0,
              meter_values = 0, ui_descriptions = 0, missing = 0;
  double max_direct_answer = 0, max_deferred_answer = 0;  // seconds
};

class SoakChecker {
 public:
  SoakChecker(const HostRecord& host, Failures& fail) : host_(host), fail_(fail) {}

  // Decodes what the line carried since the last call and checks each message.
  void process(sim::Device& device);
  // At the end of a stretch of running: the silence since the last message so far.
  void check_silence(std::uint64_t now);
  // At the end of the run: nothing on the line that was no message.
  void finish();

  // What the host just did, for what the device must do next.
  void settings_sent(std::uint64_t arrived, const Settings& s);
  void rearmed(std::uint64_t arrived);
  void ui_requested(std::uint64_t arrived) { ui_asked_.push_back(arrived); }
  void voltmeter_started(std::uint64_t arrived);
  void count_changed(std::uint32_t scans);

  const CheckedCounts& counts() const { return counts_; }
  std::uint64_t skipped_bytes() const { return line_.decoder().skipped(); }

 private:
  void on_message(const checks::Message& m);
  void on_header(const checks::Message& m, std::uint64_t start);
  void on_samples(const checks::Message& m);
  void on_reading(const checks::Message& m);
  void on_value(const checks::Message& m);
  void on_ui(const checks::Message& m, std::uint64_t answered);
  // The line was silent from `from` to `to` (no byte of any message).
  void silence(std::uint64_t from, std::uint64_t to);
  std::uint64_t silent_since() const;
  // Generator 2's real output frequency: the timer clock over its division.
  double gen2_real_hz() const;

  const HostRecord& host_;
  Failures& fail_;
  // The soak checks every byte as it goes; its spans are the latest only.
  checks::SessionLine line_{false, 64};
  CheckedCounts counts_;

  // What the device must still do, by what the host did.
  std::uint64_t epoch_start_ = 0;  // silence counts from here (one report per gap)
  int arms_ = 0;                   // single-shot frames still due
  std::uint64_t arm_time_ = 0;
  std::uint32_t reading_count_high_ = 15;  // the highest count in force since the last reading
  std::deque<std::uint64_t> ui_asked_;

  // What the line carried.
  std::uint64_t last_end_ = 0, last_reading_end_ = 0, group_start_ = 0;
};

}  // namespace g0lab::soak
