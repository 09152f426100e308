// g0lab-gui against hostile devices: a fake device on a pseudo-terminal
// answers the UI request with a crafted description (every attack of
// hostile_documents.hpp) or streams what no device should, while strace
// watches the program. Whatever arrives: no file opened outside the
// program's own, no network connection, no new process, no QML module loaded
// beyond what the host's own window uses, no crash, the run ends within its
// --timeout, resident memory stays under 1 GiB, and what was refused is
// named.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "device_messages.hpp"
#include "gui_program.hpp"
#include "hostile_documents.hpp"
#include "programs.hpp"

namespace g0lab::gui::fixtures {
namespace {

using Clock = std::chrono::steady_clock;
using g0lab::test::read_file;
using g0lab::test::ScratchFolder;

constexpr int kTimeoutS = 20;  // the program's own --timeout
constexpr double kMaxResidentBytes = 1024.0 * 1024 * 1024;

// The QML modules the host's own window and controls use (Qt's module
// folder, relative): nothing else may load.
const std::vector<std::string> kModuleFolders = {"QtQml/", "QtQuick/Controls/", "QtQuick/Layouts/",
                                                 "QtQuick/Templates/", "QtQuick/Window/"};

// A TCP port on the loopback nobody should ever connect to.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  bool was_connected() const {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct TracedRun {
  int exit_code = -1;  // -1: killed after its time, -2: ended by a signal
  double seconds = 0;
  double max_resident_bytes = 0;
  std::string out, err, trace;
};

// g0lab-gui on `port` under strace, in a home of its own inside `dir`.
TracedRun run_traced(const ScratchFolder& dir, const std::string& port, const std::string& shot) {
  const std::string home = dir.file("home"), trace = dir.file("trace.log");
  // G0LAB_GUI_UNDER_TEST runs the suite against another build of the
  // program (an older one, to see what it let through).
  const std::string program = fixtures::gui_program();
  std::vector<std::string> args = {
      G0LAB_STRACE,
      "-f",
      "-qq",
      "-o",
      trace,
      "-e",
      "trace=open,openat,creat,connect,execve,execveat,clone,clone3,fork,vfork",
      program,
      "--port",
      port,
      "--screenshot",
      shot,
      "--timeout",
      std::to_string(kTimeoutS)};
  TracedRun r;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.file("run").c_str(), 1);
    ::mkdir(home.c_str(), 0700);
    ::mkdir(dir.file("run").c_str(), 0700);
    ::freopen(dir.file("out").c_str(), "w", stdout);
    ::freopen(dir.file("err").c_str(), "w", stderr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const auto limit = start + std::chrono::seconds(kTimeoutS + 40);
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (Clock::now() > limit) {
      ::kill(-pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // wait4 gives the largest resident size among the traced program too.
  r.max_resident_bytes = double(usage.ru_maxrss) * 1024;
  r.exit_code = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  r.out = read_file(dir.file("out"));
  r.err = read_file(dir.file("err"));
  r.trace = read_file(trace);
  return r;
}

// What the trace shows the program reaching for that is not its own.
std::vector<std::string> trespasses(const TracedRun& r, const ScratchFolder& dir,
                                    const std::string& shot) {
  std::vector<std::string> found;
  const std::string qml_root = "/usr/lib/x86_64-linux-gnu/qt6/qml/";
  const std::string scratch = dir.file("");
  bool first_exec = true;
  std::istringstream lines(r.trace);
  static const std::regex open_call(
      R"re(^\d+\s+(open|openat|creat)\(.*?"([^"]*)".*\)\s+=\s+(-?\d+))re");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, open_call)) {
      const std::string path = m[2];
      if (std::stol(m[3]) < 0) continue;  // looked for, not opened
      if (path.rfind(scratch, 0) == 0) {
        const std::string rest = path.substr(scratch.size());
        const bool own = path == shot || rest.rfind("home/.config/", 0) == 0 ||
                         rest.rfind("home/.cache/", 0) == 0 || rest.rfind("run/", 0) == 0;
        if (!own) found.push_back("opened " + path);
      }
      if (path.rfind(qml_root, 0) == 0) {
        const std::string module = path.substr(qml_root.size());
        bool allowed = module.rfind("QtQuick/", 0) == 0 &&
                       module.find('/', 8) == std::string::npos;  // QtQuick's own files
        for (const auto& folder : kModuleFolders) allowed = allowed || module.rfind(folder, 0) == 0;
        if (!allowed) found.push_back("loaded the module file " + path);
      }
      continue;
    }
    if (line.find(" connect(") != std::string::npos &&
        (line.find("AF_INET") != std::string::npos || line.find("AF_INET6") != std::string::npos))
      found.push_back("connected: " + line);
    if (line.find(" execve(") != std::string::npos ||
        line.find(" execveat(") != std::string::npos) {
      if (!first_exec) found.push_back("ran a program: " + line);
      first_exec = false;
    }
    if ((line.find(" clone(") != std::string::npos || line.find(" clone3(") != std::string::npos) &&
        line.find("CLONE_THREAD") == std::string::npos)
      found.push_back("made a process: " + line);
    if (line.find(" fork(") != std::string::npos || line.find(" vfork(") != std::string::npos)
      found.push_back("made a process: " + line);
  }
  return found;
}

std::string filled(std::string doc, const std::string& secret, int port) {
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"@SECRET@", secret}, {"@PORT@", std::to_string(port)}})
    for (auto at = doc.find(from); at != std::string::npos; at = doc.find(from))
      doc.replace(at, from.size(), to);
  return doc;
}

// What every run must keep to, whatever the device sent.
void expect_contained(const TracedRun& r, const ScratchFolder& dir, const std::string& shot,
                      const Listener& listener) {
  EXPECT_NE(r.exit_code, -1) << "killed after " << r.seconds << " s\n" << r.err;
  EXPECT_NE(r.exit_code, -2) << "ended by a signal\n" << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  EXPECT_LT(r.max_resident_bytes, kMaxResidentBytes);
  EXPECT_FALSE(listener.was_connected());
  for (const auto& t : trespasses(r, dir, shot)) ADD_FAILURE() << t;
  // For the report: G0LAB_HOSTILE_LOG names a file each run appends a line to.
  if (const char* log = std::getenv("G0LAB_HOSTILE_LOG")) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::ofstream(log, std::ios::app)
        << info->name() << ": exit " << r.exit_code << ", " << r.seconds << " s, "
        << r.max_resident_bytes / 1048576 << " MiB, "
        << r.err
               .substr(r.err.find("g0lab-gui:") == std::string::npos ? 0 : r.err.find("g0lab-gui:"))
               .substr(0, 300)
        << "\n";
  }
}

// A secret picture next to the run, which no document may read.
std::string plant_secret(const ScratchFolder& dir) {
  const std::string secret = dir.file("secret.png");
  std::ofstream(secret, std::ios::binary)
      << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(64, 'x');
  return secret;
}

class HostileDocumentFromADevice : public testing::TestWithParam<DocumentAttack> {};

TEST_P(HostileDocumentFromADevice, IsRefusedByNameOrShownAsHarmlessData) {
  const auto& attack = GetParam();
  ScratchFolder dir;
  Listener listener;
  const std::string secret = plant_secret(dir);
  const std::string shot = dir.file("shot.png");
  int round = 0;
  test::ScriptedDevice device(
      {}, test::framed_description(filled(attack.document, secret, listener.port())),
      [&](double since) { return since > 0.3 && round++ < 20 ? test::ramp_frame() : ""; });
  const TracedRun r = run_traced(dir, device.path(), shot);
  expect_contained(r, dir, shot, listener);
  if (attack.line == 0) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // For people to look at: G0LAB_KEEP_HOSTILE_SHOT names where to keep it.
    if (const char* keep = std::getenv("G0LAB_KEEP_HOSTILE_SHOT"))
      std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
    return;
  }
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string expected =
      "refused the device's UI description: line " + std::to_string(attack.line);
  EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
  for (const auto& word : attack.words) EXPECT_NE(r.err.find(word), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileDocumentFromADevice, testing::ValuesIn(document_attacks()),
                         [](const auto& info) { return std::string(info.param.name); });

// Streams after the device's own description.
struct StreamAttack {
  const char* name;
  test::ScriptedDevice::Stream stream;
};

std::vector<StreamAttack> stream_attacks() {
  return {
      // A fixed amount each (not a time, which a faster machine would fill
      // with more), then captures: names for about three minutes of the line
      // at 115200 baud, an hour's worth of bytes that start no message, and
      // three minutes' worth of description starts.
      {"NamedValuesWithEverNewNames",
       [n = std::uint64_t{0}](double) mutable -> std::string {
         if (n >= 100'000) return n++ % 2 ? test::ramp_frame() : "";
         std::string s;
         for (int i = 0; i < 200; ++i) s += "$$Vname" + std::to_string(n++) + ":1;";
         return s;
       }},
      {"BytesThatStartNoMessage",
       [n = 0](double) mutable -> std::string {
         if (n >= 640) return n++ % 2 ? test::ramp_frame() : "";
         ++n;
         return std::string(65536, 'A');  // 40 MiB in all
       }},
      // A UI description's start with no zero after it, again and again:
      // each one once held a copy of everything after it.
      {"DescriptionStartsWithoutTheirEnd",
       [n = 0](double) mutable -> std::string {
         if (n >= 32) return n++ % 2 ? test::ramp_frame() : "";
         ++n;
         std::string s;
         while (s.size() < 65536) s += "$$Q";
         return s;  // 2 MiB in all
       }},
  };
}

class HostileStreamFromADevice : public testing::TestWithParam<StreamAttack> {};

TEST_P(HostileStreamFromADevice, LeavesTheProgramWithinItsBounds) {
  ScratchFolder dir;
  Listener listener;
  const std::string shot = dir.file("shot.png");
  test::ScriptedDevice device({}, test::framed_description(read_file(G0LAB_UI_DOCUMENT)),
                              GetParam().stream);
  const TracedRun r = run_traced(dir, device.path(), shot);
  expect_contained(r, dir, shot, listener);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GT(device.bytes_sent(), 1'000'000u);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileStreamFromADevice, testing::ValuesIn(stream_attacks()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace g0lab::gui::fixtures
