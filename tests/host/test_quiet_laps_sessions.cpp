// Waiting passed in closed form over a fast generator's quiet wraps changes
// nothing the instrument does: the same session with every lap run (the
// environment's G0LAB_STEP_EVERY_LAP) sends the same messages at the same
// simulated times and ends with the same pins and timers, on both devices.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/programs.hpp"

namespace g0lab::test {
namespace {

const std::string kSim = G0LAB_SIM_PROGRAM;
const std::string kElf = G0LAB_TARGET_ELF;

struct Outcome {
  std::string messages;  // decoded, each with the simulated time it arrived
  std::string summary;
};

Outcome run_session(const std::vector<std::string>& session, bool step_every_lap, bool emulated) {
  ScratchFolder folder;
  std::vector<std::string> args{"/usr/bin/env"};
  if (step_every_lap) args.emplace_back("G0LAB_STEP_EVERY_LAP=1");
  args.push_back(kSim);
  if (emulated) args.insert(args.end(), {"--emulate", kElf});
  args.insert(args.end(), session.begin(), session.end());
  args.insert(args.end(), {"--out", folder.file("decoded"), "--decode", "--summary",
                           folder.file("summary.json")});
  const Finished done = run(args, 240);
  EXPECT_EQ(done.exit_code, 0) << done.err;
  return Outcome{read_file(folder.file("decoded")), read_file(folder.file("summary.json"))};
}

struct Session {
  const char* name;
  std::vector<std::string> args;
};

class QuietLapsSessions : public ::testing::TestWithParam<bool> {};

TEST_P(QuietLapsSessions, SteppingEveryLapChangesNothing) {
  const bool emulated = GetParam();
  if (emulated && !std::filesystem::exists(kElf)) GTEST_SKIP() << "no target image " << kElf;
  // Generator 2 at 16 MHz wraps every 4 cycles: the device idles, captures
  // and sends frames (polling the line) between wraps. Then 8 MHz beside
  // generator 1, which adds a second timer's wraps.
  const std::vector<Session> sessions = {
      {"capture-beside-16MHz",
       {"--for", "0.12", "--ch1", "sine:1000:1.65:1", "--send", "0.01:p,q,16000000*50;", "--send",
        "0.02:p,2;", "--send", "0.03:a,s,r,2048*100000,11100a;"}},
      {"two-generators",
       {"--for", "0.08", "--send", "0.01:p,q,8000000*50;", "--send", "0.02:p,2;", "--send",
        "0.03:p,s,1000*25;", "--send", "0.04:p,1;", "--send", "0.05:.;"}},
  };
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.name);
    const Outcome closed = run_session(s.args, false, emulated);
    const Outcome stepped = run_session(s.args, true, emulated);
    EXPECT_FALSE(closed.messages.empty());
    EXPECT_EQ(closed.messages, stepped.messages);
    EXPECT_EQ(closed.summary, stepped.summary);
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, QuietLapsSessions, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("emulated") : std::string("native");
                         });

}  // namespace
}  // namespace g0lab::test
