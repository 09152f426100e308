// g0lab capture: configure the scope, wait for whole captures, save them as
// CSV, sigrok session and picture, and measure them.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

#include "host/cli/option_checks.hpp"
#include "host/cli/subcommands.hpp"
#include "host/lib/capture.hpp"
#include "host/lib/csv_export.hpp"
#include "host/lib/measurements.hpp"
#include "host/lib/number_text.hpp"
#include "host/lib/output_path.hpp"
#include "host/lib/picture_export.hpp"
#include "host/lib/scope_session.hpp"
#include "host/lib/sigrok_export.hpp"
#include "host/lib/units.hpp"

namespace g0lab::cli {
namespace {

// Bytes of the stream kept for --raw: more than the largest frame.
constexpr std::size_t kRawKeep = 16384;
// How often the progress line is brought up to date while waiting.
constexpr double kProgressEveryS = 0.1;

struct CaptureOptions {
  std::vector<int> channels{1};
  long long rate = 100'000;
  std::string trigger = "auto";
  double level_v = 1.65;
  int trigger_channel = 1;
  // Taken from the shared length table, whereas the help text of --pretrigger spells the lengths
  // out and has to follow any change of the table.
  std::uint32_t pretrigger = ::kPretriggerLengths[0];
  bool single = false;
  int frames = 1;
  std::string csv, sr, raw;
  std::vector<std::string> plots;
  bool measure = false;
};

void refuse(const std::optional<host::Refusal>& refusal) {
  if (refusal) throw UsageError("--" + refusal->field + ": " + refusal->message);
}

host::ScopeSettings settings_from(const CaptureOptions& o) {
  host::ScopeSettings s;
  s.channels = {false, false, false};
  for (int ch : o.channels) s.channels[static_cast<std::size_t>(ch - 1)] = true;
  refuse(host::check_rate(o.rate, s.channel_count()));
  s.rate = static_cast<std::uint32_t>(o.rate);
  s.trigger = host::trigger_mode_named(o.trigger).value_or(host::TriggerMode::Auto);
  s.trigger_channel = o.trigger_channel;
  s.single = o.single;
  s.pretrigger = o.pretrigger;
  refuse(host::check_level_volts(o.level_v));
  s.level = host::level_code(o.level_v);
  refuse(host::check(s));
  return s;
}

// FILE for one frame of several: "capture.csv" -> "capture-2.csv".
std::string numbered(const std::string& path, int index, int count) {
  // The count is the number of frames asked for, not taken so far: a run for one frame keeps the
  // plain name, while a run for several numbers even its first file.
  if (count == 1 || path.empty()) return path;
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  const std::string n = "-" + std::to_string(index);
  // A dot before the last slash belongs to a directory, not to an extension: "run.d/capture" with
  // index 2 becomes "run.d/capture-2", not "run-2.d/capture".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + n;
  return path.substr(0, dot) + n + path.substr(dot);
}

std::string description(const host::Capture& c, int index) {
  std::string list;
  for (int ch : c.channels) list += (list.empty() ? "CH" : "+CH") + std::to_string(ch);
  std::string s =
      host::format_text("capture %d: %s, %zu samples per channel, %s (period %s)", index,
                        list.c_str(), c.rows(), host::engineering(1.0 / c.period_s, "S/s").c_str(),
                        host::engineering(c.period_s, "s").c_str());
  if (c.triggered()) s += host::format_text(", trigger at sample %zu (t = 0)", c.trigger_row());
  return s;
}

// Every file the run will write, numbered as the frames will be.
std::vector<std::string> output_paths(const CaptureOptions& o) {
  std::vector<std::string> paths;
  for (int index = 1; index <= o.frames; ++index) {
    for (const std::string* p : {&o.csv, &o.sr, &o.raw})
      if (!p->empty()) paths.push_back(numbered(*p, index, o.frames));
    for (const auto& plot : o.plots) paths.push_back(numbered(plot, index, o.frames));
    // Numbered names all lie in the same folders: the first two frames show
    // every kind of problem.
    if (index == 2) break;
  }
  return paths;
}

void save(Context& ctx, const host::Capture& c, const CaptureOptions& o,
          const host::ScopeSettings& s, int index, const std::vector<std::uint8_t>& raw) {
  if (!o.csv.empty()) {
    const std::string path = numbered(o.csv, index, o.frames);
    host::save_csv(path, c);
    ctx.say("  wrote " + path);
  }
  if (!o.sr.empty()) {
    const std::string path = numbered(o.sr, index, o.frames);
    host::save_sigrok_session(path, c);
    ctx.say("  wrote " + path);
  }
  for (const auto& plot : o.plots) {
    const std::string path = numbered(plot, index, o.frames);
    host::PlotView view;
    view.capture = c;
    if (s.edge()) view.trigger_level_v = host::level_volts(s.level);
    view.measurements = host::measure(c);
    host::save_picture(path, view);
    ctx.say("  wrote " + path);
  }
  if (!o.raw.empty()) {
    const std::string path = numbered(o.raw, index, o.frames);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    if (!out) throw RunError("cannot write '" + path + "'");
    ctx.say("  wrote " + path);
  }
}

// Refused before anything is sent: a picture of an unknown kind, a file that
// cannot be written. A trigger on a channel not captured is only a warning.
void check_outputs(Context& ctx, const CaptureOptions& o, const host::ScopeSettings& s) {
  for (const auto& plot : o.plots)
    if (!host::picture_extension_known(plot))
      throw UsageError("--plot: the picture's name must end in .png or .svg, not '" + plot + "'");
  for (const auto& path : output_paths(o))
    if (const auto problem = host::output_path_problem(path)) throw RunError(*problem);
  const auto enabled = s.enabled();
  if (s.edge() && std::find(enabled.begin(), enabled.end(), s.trigger_channel) == enabled.end())
    ctx.progress().note("warning: the trigger channel " + std::to_string(s.trigger_channel) +
                        " is not among the enabled channels; the device never converts it");
}

// The bytes the device sent, for --raw: as many as a frame about to start
// may need. The handler is gone with this, however the run ends.
class RawStream {
 public:
  RawStream(host::Instrument& instrument, bool keep) : instrument_(instrument) {
    base_ = instrument.bytes_received();
    if (keep)
      instrument.on_bytes([this](const std::uint8_t* data, std::size_t n) {
        stream_.insert(stream_.end(), data, data + n);
      });
  }
  RawStream(const RawStream&) = delete;
  RawStream& operator=(const RawStream&) = delete;
  ~RawStream() { instrument_.on_bytes({}); }

  // The capture's frame as it came (nothing when it is no longer kept).
  std::vector<std::uint8_t> frame(const host::Capture& c) const {
    if (c.offset < base_ || c.offset - base_ + c.frame_bytes > stream_.size()) return {};
    const auto from = stream_.begin() + static_cast<std::ptrdiff_t>(c.offset - base_);
    return {from, from + static_cast<std::ptrdiff_t>(c.frame_bytes)};
  }
  // Between frames: what no frame can need any more goes.
  void trim() {
    if (stream_.size() <= kRawKeep * 4) return;
    const std::size_t drop = stream_.size() - kRawKeep;
    stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ += drop;
  }

 private:
  host::Instrument& instrument_;
  std::vector<std::uint8_t> stream_;
  std::uint64_t base_ = 0;  // the stream offset of stream_'s first byte
};

// A capture taken: said, saved, measured.
void keep(Context& ctx, const CaptureOptions& o, const host::Capture& c, int index,
          const std::vector<std::uint8_t>& raw) {
  ctx.say(description(c, index));
  save(ctx, c, o, *c.settings, index, raw);
  if (o.measure) {
    std::string table = host::measurements_table(host::measure(c));
    if (!table.empty() && table.back() == '\n') table.pop_back();
    ctx.say(table);
  }
}

void show_waiting(Context& ctx, const host::ScopeSession& session, int got, int frames,
                  double waited_s) {
  const host::ScopeSettings& s = session.settings();
  if (session.receiving())
    ctx.progress().update("receiving frame " + std::to_string(got + 1) + " of " +
                          std::to_string(frames) + ": " +
                          std::to_string(session.frame_bytes_received()) + " of " +
                          std::to_string(session.frame_size()) + " bytes");
  else if (s.edge())
    ctx.progress().update(host::format_text(
        "waiting for the trigger: a %s edge through %.3f V on channel %d (%.1f s)",
        trigger_mode_name(s.trigger), host::level_volts(s.level), s.trigger_channel, waited_s));
  else
    ctx.progress().update(host::format_text("waiting for a capture (%.1f s)", waited_s));
}

// The frames asked for, each within the timeout of the one before (a single
// shot re-armed after each). Frames that come with the last one are not
// taken: they would be written over the files just written.
void take_captures(Context& ctx, const CaptureOptions& o, host::ScopeSession& session,
                   RawStream& raw) {
  using Clock = std::chrono::steady_clock;
  const double timeout_s = ctx.options().timeout_s;
  auto started = Clock::now();
  for (int got = 0; got < o.frames;) {
    if (g_interrupted) throw RunError("interrupted");
    const double waited = std::chrono::duration<double>(Clock::now() - started).count();
    if (waited > timeout_s)
      throw RunError(host::no_capture(session.settings(), timeout_s, session.anything_received()));
    if (const auto c = session.next(kProgressEveryS)) {
      keep(ctx, o, *c, ++got, raw.frame(*c));
      started = Clock::now();
      if (got < o.frames && session.settings().single) session.rearm();
      continue;
    }
    if (!session.receiving()) raw.trim();
    show_waiting(ctx, session, got, o.frames, waited);
  }
  ctx.progress().clear();
}

void note_left_out(Context& ctx, const host::ScopeSession& session) {
  if (const auto stale = session.stale())
    ctx.progress().note(host::format_text("%llu %s from before the settings took effect left out",
                                          static_cast<unsigned long long>(stale),
                                          stale == 1 ? "frame" : "frames"));
  if (const auto broken = session.broken())
    ctx.progress().note(host::format_text("%llu incomplete %s dropped",
                                          static_cast<unsigned long long>(broken),
                                          broken == 1 ? "frame" : "frames"));
}

int run(Context& ctx, const CaptureOptions& o) {
  const host::ScopeSettings s = settings_from(o);
  check_outputs(ctx, o, s);
  auto& instrument = ctx.device();
  RawStream raw(instrument, !o.raw.empty());
  ctx.progress().update("configuring the scope ...");
  host::ScopeSession session(instrument, s);
  session.start();
  ctx.say("sent " + host::settings_command(s).text);
  take_captures(ctx, o, session, raw);
  note_left_out(ctx, session);
  ctx.note_stream_report();
  return 0;
}

// The scope is stopped at the end, whatever ended the run: the next program
// finds the line quiet.
int run_and_leave_quiet(Context& ctx, const CaptureOptions& o) {
  try {
    const int status = run(ctx, o);
    ctx.leave_quiet();
    return status;
  } catch (...) {
    ctx.leave_quiet();
    throw;
  }
}

}  // namespace

Runner add_capture_command(CLI::App& app) {
  auto o = std::make_shared<CaptureOptions>();
  app.add_option("--channels", o->channels, "the channels to capture, e.g. 1,2,3 (default 1)")
      ->delimiter(',')
      ->check(scope_channel());
  app.add_option("--rate", o->rate,
                 "sample instants per second (default 100000; the limit depends on the channels)");
  app.add_option("--trigger", o->trigger, "auto (free-running), rising or falling (default auto)")
      ->check(trigger_name());
  app.add_option("--level", o->level_v, "trigger level in volts, 0..3.3 (default 1.65)");
  app.add_option("--trigger-channel", o->trigger_channel,
                 "the channel the trigger watches, 1..3 (default 1)");
  app.add_option("--pretrigger", o->pretrigger,
                 "samples before the trigger: 468, 1500 or 2703 (default 468)");
  app.add_flag("--single", o->single,
               "single shot: one capture per trigger, re-armed for each frame");
  app.add_option("--frames", o->frames,
                 "captures to take (default 1); files get -1, -2 ... with several")
      ->check(frame_count());
  app.footer(
      "With --single and the automatic trigger each capture is taken at once, one per frame; "
      "with an edge trigger each waits for its edge. The scope is stopped when the command "
      "ends.");
  app.add_option("--csv", o->csv,
                 "save as CSV: time from the trigger in seconds, volts per channel");
  app.add_option("--sr", o->sr, "save as a sigrok session (.sr)");
  app.add_option("--plot", o->plots, "save a picture, FILE.png or FILE.svg (repeatable)");
  app.add_option("--raw", o->raw, "save the frame's bytes as they came from the device");
  app.add_flag("--measure", o->measure, "print the measurements per channel");
  return [o](Context& c) { return run_and_leave_quiet(c, *o); };
}

}  // namespace g0lab::cli
