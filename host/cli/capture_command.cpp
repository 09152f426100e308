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

struct CaptureOptions {
  std::vector<int> channels{1};
  long long rate = 100'000;
  std::string trigger = "auto";
  double level_v = 1.65;
  int trigger_channel = 1;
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
  if (count == 1 || path.empty()) return path;
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  const std::string n = "-" + std::to_string(index);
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

int run(Context& ctx, const CaptureOptions& o) {
  const host::ScopeSettings s = settings_from(o);
  for (const auto& plot : o.plots)
    if (!host::picture_extension_known(plot))
      throw UsageError("--plot: the picture's name must end in .png or .svg, not '" + plot + "'");
  // A file that cannot be written is found before anything is sent.
  for (const auto& path : output_paths(o))
    if (const auto problem = host::output_path_problem(path)) throw RunError(*problem);
  const auto enabled = s.enabled();
  if (s.edge() && std::find(enabled.begin(), enabled.end(), s.trigger_channel) == enabled.end())
    ctx.progress().note("warning: the trigger channel " + std::to_string(s.trigger_channel) +
                        " is not among the enabled channels; the device never converts it");

  auto& instrument = ctx.device();
  // The bytes of the frame being received, for --raw.
  std::vector<std::uint8_t> stream;
  std::uint64_t stream_base = instrument.bytes_received();
  // The handlers below refer to this run's locals: gone with them, however
  // the run ends (the device is left quiet afterwards, still receiving).
  struct HandlersCleared {
    host::Instrument& instrument;
    ~HandlersCleared() {
      instrument.on_bytes({});
      instrument.on_reconnected({});
    }
  } handlers_cleared{instrument};
  instrument.on_bytes([&](const std::uint8_t* data, std::size_t n) {
    if (!o.raw.empty()) stream.insert(stream.end(), data, data + n);
  });

  ctx.progress().update("configuring the scope ...");
  std::uint64_t since = instrument.bytes_received();
  instrument.send(host::settings_command(s));
  ctx.say("sent " + host::settings_command(s).text);
  // In single automatic mode the settings start nothing: each re-arm takes
  // one capture at once. (A single edge capture is armed by the settings.)
  if (s.single && !s.edge()) {
    instrument.send(host::rearm_command(s));
    // A device that restarted has its settings again, but not the re-arm.
    instrument.on_reconnected([&instrument, &s] { instrument.send(host::rearm_command(s)); });
  }

  host::CaptureAssembler assembler;
  int got = 0;
  std::uint64_t stale = 0;
  using Clock = std::chrono::steady_clock;
  auto started = Clock::now();
  while (got < o.frames) {
    if (g_interrupted) throw RunError("interrupted");
    const double waited = std::chrono::duration<double>(Clock::now() - started).count();
    if (waited > ctx.options().timeout_s) {
      throw RunError(
          host::no_capture(s, ctx.options().timeout_s, instrument.bytes_received() != since));
    }
    for (const auto& m : instrument.receive(0.1)) {
      auto c = assembler.add(m);
      if (!c) continue;
      // Frames still on their way from before the settings took effect.
      if (c->offset < since || !c->matches(s)) {
        ++stale;
        continue;
      }
      c->settings = s;
      ++got;
      ctx.say(description(*c, got));
      std::vector<std::uint8_t> raw;
      if (!o.raw.empty() && c->offset >= stream_base)
        raw.assign(
            stream.begin() + static_cast<std::ptrdiff_t>(c->offset - stream_base),
            stream.begin() + static_cast<std::ptrdiff_t>(c->offset - stream_base + c->frame_bytes));
      save(ctx, *c, o, s, got, raw);
      if (o.measure) {
        std::string table = host::measurements_table(host::measure(*c));
        if (!table.empty() && table.back() == '\n') table.pop_back();
        ctx.say(table);
      }
      // Frames that came in the same read as the last one asked for are
      // not taken: they would be written over the files just written.
      if (got == o.frames) break;
      started = Clock::now();
      if (s.single) {
        since = instrument.bytes_received();
        instrument.send(host::rearm_command(s));
      }
    }
    if (stream.size() > kRawKeep * 4 && !assembler.receiving()) {
      // Keep what a frame about to start may need.
      const std::size_t drop = stream.size() - kRawKeep;
      stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(drop));
      stream_base += drop;
    }
    if (assembler.receiving()) {
      const std::uint64_t have = instrument.bytes_received() - assembler.receiving_offset();
      ctx.progress().update("receiving frame " + std::to_string(got + 1) + " of " +
                            std::to_string(o.frames) + ": " + std::to_string(have) + " of " +
                            std::to_string(assembler.receiving_size()) + " bytes");
    } else {
      if (s.edge())
        ctx.progress().update(host::format_text(
            "waiting for the trigger: a %s edge through %.3f V on channel %d (%.1f s)",
            trigger_mode_name(s.trigger), host::level_volts(s.level), s.trigger_channel, waited));
      else
        ctx.progress().update(host::format_text("waiting for a capture (%.1f s)", waited));
    }
  }
  ctx.progress().clear();
  if (stale > 0)
    ctx.progress().note(host::format_text("%llu %s from before the settings took effect left out",
                                          static_cast<unsigned long long>(stale),
                                          stale == 1 ? "frame" : "frames"));
  if (assembler.broken() > 0)
    ctx.progress().note(host::format_text("%llu incomplete %s dropped",
                                          static_cast<unsigned long long>(assembler.broken()),
                                          assembler.broken() == 1 ? "frame" : "frames"));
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
