// Runs fuzz inputs (files, or every file of a directory) through the same
// checks as the fuzzer, without libFuzzer: the corpus as a regression test,
// and a crash file the fuzzer left as a reproducer.
//
//   g0lab-fuzz-replay [--devices native|emulated|both] [--print] FILE|DIR...
//   g0lab-fuzz-replay --check-reset FILE|DIR...
//
// --print shows each session as the g0lab-sim command that replays it.
// --check-reset runs the inputs in order on the native device and then again
// in reverse order: every input must make the device send the same bytes at
// the same times both times, although another input ran before it. That
// shows the power-on reset between inputs misses nothing the device's
// behaviour depends on.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/runner.hpp"

namespace fs = std::filesystem;
using namespace g0lab::fuzz;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> inputs(const std::vector<std::string>& args) {
  std::vector<fs::path> files;
  for (const auto& a : args) {
    if (fs::is_directory(a)) {
      std::vector<fs::path> in_dir;
      for (const auto& e : fs::directory_iterator(a)) {
        if (e.is_regular_file()) in_dir.push_back(e.path());
      }
      std::sort(in_dir.begin(), in_dir.end());
      files.insert(files.end(), in_dir.begin(), in_dir.end());
    } else {
      files.emplace_back(a);
    }
  }
  return files;
}

int usage() {
  std::fprintf(stderr,
               "usage: g0lab-fuzz-replay [--devices native|emulated|both] [--print] FILE|DIR...\n"
               "       g0lab-fuzz-replay --check-reset FILE|DIR...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned devices = kBoth;
  bool print = false, check_reset = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--devices" && i + 1 < argc) {
      devices = parse_devices(argv[++i], 0);
      if (devices == 0) return usage();
    } else if (a == "--print") {
      print = true;
    } else if (a == "--check-reset") {
      check_reset = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      args.push_back(a);
    }
  }
  const auto files = inputs(args);
  if (files.empty()) return usage();

  int failures = 0;
  if (check_reset) {
    std::vector<std::uint64_t> first(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      first[i] = run_input(parse_session(read_file(files[i])), kNative).front().line_hash;
    }
    for (std::size_t k = files.size(); k-- > 0;) {
      const auto again = run_input(parse_session(read_file(files[k])), kNative).front().line_hash;
      if (again != first[k]) {
        std::printf("%s: the second run (after %s) sent other bytes than the first\n",
                    files[k].c_str(),
                    k + 1 < files.size() ? files[k + 1].c_str() : files[k].c_str());
        ++failures;
      }
    }
    std::printf("%zu inputs run twice on the native device in one process, %d differed\n",
                files.size(), failures);
    return failures ? 1 : 0;
  }

  for (const auto& f : files) {
    const auto session = parse_session(read_file(f));
    std::string line = f.string() + ":";
    for (const Run& r : run_input(session, devices)) {
      char buf[256];
      if (r.outcome.ok()) {
        char contents[64] = "";
        if (r.outcome.contents_checked)
          std::snprintf(contents, sizeof contents, ", contents of %zu frames and %zu readings",
                        r.outcome.frames, r.outcome.readings);
        char stack[32] = "";
        if (r.stack_bytes) std::snprintf(stack, sizeof stack, ", stack %u bytes", r.stack_bytes);
        std::snprintf(buf, sizeof buf, " %s ok (%.2f s, %zu messages%s, answer %.1f us%s%s)",
                      r.device.c_str(), r.outcome.end_seconds, r.outcome.messages, contents,
                      1e6 * r.outcome.answer_delay_seconds,
                      r.outcome.answer_deferred ? " after a message" : "", stack);
        line += buf;
      } else {
        ++failures;
        line += " " + r.device + " FAILED";
        std::fprintf(stderr, "%s: %s", f.c_str(), describe_failure(session, r).c_str());
      }
      if (print) {
        std::printf("%s %s:\n  %s\n", f.c_str(), r.device.c_str(),
                    sim_command(session, r.outcome.probe, r.outcome.end_seconds + 0.01,
                                r.device == "emulated" ? target_elf() : std::string())
                        .c_str());
      }
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  std::printf("%s", format_answer_stats().c_str());
  std::printf("%zu inputs, %d failed runs\n", files.size(), failures);
  return failures ? 1 : 0;
}
