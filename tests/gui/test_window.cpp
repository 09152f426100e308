// The host's window as a person at the bench uses it, against the simulated
// instrument: the settings across Disconnect/Connect and across a restart
// (controls and device agree, the settings file holds what was applied),
// the port field, the status line, the end by SIGTERM or SIGINT, --help
// without a display, and a screenshot of every tab.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "gui_program.hpp"
#include "host/gui/app/host_window.hpp"
#include "programs.hpp"

namespace g0lab::gui {
namespace {

using test::Background;
using test::ScratchFolder;

// Seconds, the default limit of Window::wait; each wait gets the whole of it afresh.
constexpr double kSettleS = 20;  // for a connect, a description and a capture

// The program's window and host, made as g0lab-gui makes them.
class Window {
 public:
  // The window pointer stays null when loading failed. The expectation only records that failure,
  // so the constructor still goes on to hook up the host.
  explicit Window(std::vector<std::string> sim_args = {}) : w_(std::move(sim_args)) {
    EXPECT_TRUE(w_.loaded());
    host_ = &w_.host();
    window_ = w_.loaded() ? &w_.window() : nullptr;
    // Emissions are counted, not flagged, so that a second restoration after a reconnect can be
    // told from the first.
    QObject::connect(host_, &GuiHost::settingsRestored, [this] { ++restored_; });
  }
  GuiHost& host() { return *host_; }

  // Runs the event loop while it polls `done`, so the window and the host go on working in this
  // thread; a plain sleep would stall them. The default 20 s becomes 20000 ms.
  bool wait(const std::function<bool()>& done, double seconds = kSettleS) {
    return QTest::qWaitFor(done, static_cast<int>(seconds * 1000));
  }
  // Connected, the description shown and the remembered settings sent.
  bool wait_until_ready() {
    // The count is taken here, so only a restoration signalled after this call ends the wait. Call
    // it straight after connectTo() or the click on Connect, before anything else lets events run.
    const int before = restored_;
    return wait([&] { return restored_ > before; });
  }
  // A capture that began after now and matches the settings sent.
  std::optional<host::Capture> next_capture() {
    // The first capture to finish after this call may have begun before it, under the old
    // settings, so two more are needed: with 7 counted now, the wait ends at 9. The capture must
    // carry its settings too, which lets callers read them once they have a capture.
    const int before = host_->session().captures();
    if (!wait([&] {
          const auto& c = host_->session().capture();
          return host_->session().captures() > before + 1 && c && c->settings;
        }))
      return std::nullopt;
    return host_->session().capture();
  }
  // The search by QObject parent comes first; an item that has only a visual parent is not found
  // that way, so the item tree is walked next. `?:` without a middle operand gives the left side
  // unless it is null. Null means neither walk found the name.
  QQuickItem* named(const QString& name) {
    return window_->contentItem()->findChild<QQuickItem*>(name)
               ?: find(window_->contentItem(), name);
  }
  // A failed assertion returns from this helper only, not from the test that called it. The mouse
  // event needs window coordinates, so the item's own centre, (40, 15) for one of 80 by 30, is
  // mapped to the scene.
  void click(QQuickItem* item) {
    ASSERT_TRUE(item);
    QTest::mouseClick(window_, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }
  // The value a document control holds now, by its label.
  QString value_of(const QString& label) {
    // A label with no control gives a text no control holds, so the caller's comparison fails with
    // the label in its message instead of on a null pointer.
    QObject* c = control(host_->document_root(), label);
    return c ? c->property("valueText").toString() : QString("(no control '%1')").arg(label);
  }
  QString port_field() { return named("port")->property("editText").toString(); }

 private:
  // Depth first, the item itself before its visual children; the first match wins.
  static QQuickItem* find(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
      if (QQuickItem* found = find(child, name)) return found;
    return nullptr;
  }
  // Takes the first object with this label that also has a `valueText` property; an object with
  // the label alone is passed over. Both the QObject children and the visual children are
  // followed, as an item may hang in just one of the two trees. One reached twice does no harm,
  // since the search stops at the first hit.
  static QObject* control(QObject* item, const QString& label) {
    if (!item) return nullptr;
    if (item->property("label").toString() == label && item->property("valueText").isValid())
      return item;
    for (QObject* child : item->children())
      if (QObject* found = control(child, label)) return found;
    if (auto* quick = qobject_cast<QQuickItem*>(item))
      for (QQuickItem* child : quick->childItems())
        if (QObject* found = control(child, label)) return found;
    return nullptr;
  }

  // Owns what the two pointers below point to, so neither may be used after it is gone.
  HostWindow w_;
  GuiHost* host_ = nullptr;
  QQuickWindow* window_ = nullptr;
  int restored_ = 0;
};

// Falling edge, 20 kS/s, CH1 to CH3, trigger on CH2 (which carries a
// square wave), pretrigger 1500: nothing like the device's start-up state.
const char* const kFalling20k = "a,s,f,2048*20000,11101b;";
const std::vector<std::string> kSignals = {"--ch1", "sine:1000:1.65:1", "--ch2",
                                           "square:500:0.5:2.5"};

// Checks the device's side of kFalling20k. The assertions guard the dereferences after them and
// leave only this function when they fail. 20 kS/s is a period of 50 us, compared to within 1 ns.
void expect_falling_20k(const std::optional<host::Capture>& c, const char* when) {
  ASSERT_TRUE(c) << when << ": no capture";
  EXPECT_EQ(c->channels, (std::vector<int>{1, 2, 3})) << when;
  EXPECT_NEAR(c->period_s, 1.0 / 20000, 1e-9) << when;
  ASSERT_TRUE(c->settings) << when;
  EXPECT_EQ(c->settings->trigger, host::TriggerMode::Falling) << when;
  EXPECT_EQ(c->settings->trigger_channel, 2) << when;
}

// The controls' side of the same command, as the texts they hold. "Trigger on" counts channels
// from 0, so its "1" is the channel 2 that the capture's settings name.
void expect_controls_show_falling_20k(Window& w, const char* when) {
  EXPECT_EQ(w.value_of("Trigger"), "f") << when;
  EXPECT_EQ(w.value_of("Rate (S/s)"), "20000") << when;
  EXPECT_EQ(w.value_of("CH2"), "1") << when;
  EXPECT_EQ(w.value_of("CH3"), "1") << when;
  EXPECT_EQ(w.value_of("Trigger on"), "1") << when;
  EXPECT_EQ(w.value_of("Pretrigger"), "b") << when;
}

// sync() brings in what was written to the file since, so this compares the stored list and not an
// older copy in memory. A missing key reads as an empty list.
QStringList applied_in_settings_file() {
  QSettings settings;
  settings.sync();
  return settings.value("applied").toStringList();
}

TEST(Window, AfterDisconnectAndConnectTheControlsAndTheDeviceAgree) {
  Window w(kSignals);
  w.host().connectTo(GuiHost::kSimulated);
  ASSERT_TRUE(w.wait_until_ready()) << w.host().status().toStdString();
  EXPECT_EQ(w.port_field(), GuiHost::kSimulated);
  w.host().apply(kFalling20k);
  expect_falling_20k(w.next_capture(), "applied");
  EXPECT_TRUE(applied_in_settings_file().contains(kFalling20k))
      << applied_in_settings_file().join(" ").toStdString();

  // One button does both jobs, so the test waits for the host to be disconnected before it clicks
  // again.
  w.click(w.named("connect"));  // Disconnect
  ASSERT_TRUE(w.wait([&] { return !w.host().connected(); }));
  EXPECT_EQ(w.host().status(), "disconnected");
  w.click(w.named("connect"));  // Connect
  ASSERT_TRUE(w.wait_until_ready()) << w.host().status().toStdString();
  expect_falling_20k(w.next_capture(), "after Disconnect, Connect");
  expect_controls_show_falling_20k(w, "after Disconnect, Connect");
}

// The inner scope destroys the first window, and its host with it, before the second is made. The
// second applies nothing itself, so what it shows and captures can come only from the remembered
// settings.
TEST(Window, AfterARestartTheControlsAndTheDeviceAgree) {
  {
    Window first(kSignals);
    first.host().connectTo(GuiHost::kSimulated);
    ASSERT_TRUE(first.wait_until_ready());
    first.host().apply(kFalling20k);
    expect_falling_20k(first.next_capture(), "applied");
  }
  Window second(kSignals);
  second.host().connectTo(GuiHost::kSimulated);
  ASSERT_TRUE(second.wait_until_ready());
  expect_controls_show_falling_20k(second, "after a restart");
  expect_falling_20k(second.next_capture(), "after a restart");
}

// Needs a settings store that holds no applied command; with one, the host would send that instead
// of the controls' own values.
TEST(Window, WithNothingRememberedTheDeviceRunsWhatTheControlsShow) {
  // The device starts free-running on CH1 at its own rate; the scope's
  // controls start at rising, 100 kS/s.
  Window w(kSignals);
  w.host().connectTo(GuiHost::kSimulated);
  ASSERT_TRUE(w.wait_until_ready());
  const auto c = w.next_capture();
  ASSERT_TRUE(c);
  // The expected period comes from the control's own text, so device and control are compared with
  // each other: 100000 shown means 1e-5 s captured.
  EXPECT_NEAR(c->period_s, 1.0 / std::stod(w.value_of("Rate (S/s)").toStdString()), 1e-9);
  EXPECT_EQ(w.value_of("Trigger"), "r");
  EXPECT_EQ(c->settings->trigger, host::TriggerMode::Rising);
}

TEST(Window, ThePortFieldShowsThePortConnectedTo) {
  ScratchFolder dir;
  const std::string link = dir.file("board");
  // Declared before the window, so it is destroyed after it and the port outlives the host that
  // uses it. The wait for a "/" holds the connect back until the simulator has printed a path.
  Background sim({G0LAB_SIM_PROGRAM, "--pty", "--pty-link", link, "--realtime"});
  ASSERT_TRUE(sim.wait_for_output("/", 10)) << sim.err();
  Window w;
  w.host().connectTo(QString::fromStdString(link));
  ASSERT_TRUE(w.wait_until_ready()) << w.host().status().toStdString();
  EXPECT_EQ(w.port_field().toStdString(), link);
  EXPECT_TRUE(w.host().status().startsWith("showing the device's UI description"))
      << w.host().status().toStdString();
}

// The processes a program started, and the simulator's folder (from its
// --pty-link argument).
struct Child {
  pid_t pid;
  std::string folder;
};
// cmdline holds the arguments separated by zero bytes, so the link's path is the one read right
// after "--pty-link"; /tmp/x/board gives the folder /tmp/x. A child that has not yet started the
// simulator lacks that argument and is left out, as is one already gone, whose file cannot be
// read.
std::vector<Child> simulator_children(const Background& program) {
  std::vector<Child> out;
  for (pid_t pid : program.children()) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string arg, previous;
    while (std::getline(in, arg, '\0')) {
      if (previous == "--pty-link") out.push_back({pid, std::filesystem::path(arg).parent_path()});
      previous = arg;
    }
  }
  return out;
}
// The third word of stat is the state. A zombie has ended and merely waits to be collected, so it
// counts as not running; a missing file fails the read and gives false as well. Splitting at
// blanks relies on a program name without spaces.
bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  return in >> pid_text >> name >> state && state != "Z";
}

class EndedBySignal : public testing::TestWithParam<int> {};

TEST_P(EndedBySignal, EndsLikeClosingTheWindowAndLeavesNoSimulatorBehind) {
  Background gui({fixtures::gui_program(), "--sim", "--apply", kFalling20k});
  std::vector<Child> sims;
  // Up to 10 s (200 times 50 ms) for the simulator to appear.
  for (int i = 0; i < 200 && sims.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sims = simulator_children(gui);
  }
  ASSERT_EQ(sims.size(), 1u) << gui.err();
  // Until what --apply sent is in the settings file: the window is up.
  const std::string conf = std::string(std::getenv("XDG_CONFIG_HOME")) + "/g0lab/g0lab-gui.conf";
  // read_file gives an empty text for a file not there yet, so this also waits for the file to be
  // created.
  for (int i = 0; i < 200 && test::read_file(conf).find(kFalling20k) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(::kill(gui.pid(), GetParam()), 0);
  // Exit code 0 shows that the program handled the signal and left in its normal way.
  EXPECT_EQ(gui.wait(15), 0) << gui.err();
  // The simulator may end a little after its parent, so it gets another 2 s.
  for (int i = 0; i < 100 && running(sims[0].pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running(sims[0].pid)) << "g0lab-sim " << sims[0].pid << " still runs";
  if (running(sims[0].pid)) ::kill(sims[0].pid, SIGKILL);  // left behind: not by this test too
  EXPECT_FALSE(std::filesystem::exists(sims[0].folder)) << sims[0].folder;
  EXPECT_NE(test::read_file(conf).find(kFalling20k), std::string::npos) << test::read_file(conf);
}

INSTANTIATE_TEST_SUITE_P(Gui, EndedBySignal, testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                           return info.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });

TEST(Program, HelpAndUsageErrorsNeedNoDisplay) {
  // As in a terminal without a desktop: no display, no platform asked for.
  const std::vector<std::string> no_display = {"/usr/bin/env",    "-u", "DISPLAY",        "-u",
                                               "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
  // The variables are removed with env because the child would otherwise inherit those the tests
  // run under.
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> all = no_display;
    all.push_back(fixtures::gui_program());
    all.insert(all.end(), args.begin(), args.end());
    return test::run(all, 30);
  };
  const auto help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_NE(help.out.find("--screenshot"), std::string::npos) << help.out;
  const auto bad = run({"--bogus"});
  EXPECT_EQ(bad.exit_code, 2) << bad.err;
  EXPECT_NE(bad.err.find("bogus"), std::string::npos) << bad.err;
  const auto window = run({"--sim"});
  EXPECT_EQ(window.exit_code, 1) << window.err;
  EXPECT_NE(window.err.find("no display"), std::string::npos) << window.err;
  EXPECT_NE(window.err.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << window.err;
}

TEST(Program, TheSettingsFileHoldsWhatWasAppliedAndTheNextRunUsesIt) {
  ScratchFolder dir;
  // The program's own limit of 30 s lies below the 60 s of run(), so its own message about a
  // timeout can arrive before it is killed.
  auto shot = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {fixtures::gui_program(), "--sim"};
    args.insert(args.end(), kSignals.begin(), kSignals.end());
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--screenshot", dir.file("shot.png"), "--timeout", "30"});
    return test::run(args, 60);
  };
  const auto first = shot({"--apply", kFalling20k});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string conf = std::string(std::getenv("XDG_CONFIG_HOME")) + "/g0lab/g0lab-gui.conf";
  EXPECT_NE(test::read_file(conf).find(kFalling20k), std::string::npos) << test::read_file(conf);
  // The next run, with no command of its own: the device runs what the
  // last one applied (the plot's title says what the capture was).
  const auto second = shot({});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // 1.65 V is the command's 2048 out of 4096 steps over 3.3 V.
  EXPECT_NE(second.out.find("CH1+CH2+CH3 · 20 kS/s · falling edge at 1.65 V on CH2"),
            std::string::npos)
      << second.out;
}

// Each tab by name, with the command that gives it something to show.
struct TabShot {
  // Empty for no --tab argument; the command alone then has to bring up the tab.
  const char* tab;
  std::vector<std::string> apply;
};

// GoogleTest finds this by argument lookup, so it must stay in TabShot's namespace; failures then
// name the tab.
void PrintTo(const TabShot& shot, std::ostream* out) { *out << "tab '" << shot.tab << "'"; }

class EveryTab : public testing::TestWithParam<TabShot> {};

TEST_P(EveryTab, IsSavedOnceItShowsWhatTheCommandsBring) {
  ScratchFolder dir;
  std::vector<std::string> args = {fixtures::gui_program(), "--sim", "--meter-in",
                                   "square:1000:25"};
  args.insert(args.end(), kSignals.begin(), kSignals.end());
  for (const auto& a : GetParam().apply) args.insert(args.end(), {"--apply", a});
  if (*GetParam().tab) args.insert(args.end(), {"--tab", GetParam().tab});
  args.insert(args.end(), {"--screenshot", dir.file("tab.png"), "--timeout", "30"});
  const auto r = test::run(args, 60);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const QImage picture(QString::fromStdString(dir.file("tab.png")));
  // A picture that is missing or unreadable loads as a null image of size 0 by 0 and fails here
  // too.
  EXPECT_EQ(picture.size(), QSize(1280, 800));
}

INSTANTIATE_TEST_SUITE_P(
    Gui, EveryTab,
    testing::Values(TabShot{"Scope", {"a,s,r,2048*100000,11100a;"}},
                    // The voltmeter's tab by the control that starts it, no --tab.
                    TabShot{"", {"v,r;"}}, TabShot{"Voltmeter", {"v,r;"}},
                    TabShot{"Meter", {"m,1;", "v,r;"}}, TabShot{"Generators", {"p,q,5000*30;"}},
                    TabShot{"Device", {}}),
    [](const auto& info) {
      // GoogleTest wants a non-empty, unique name for each case, which the empty tab cannot
      // supply.
      return std::string(*info.param.tab ? info.param.tab : "ByTheCommand");
    });

TEST(Program, AnUnknownTabIsRefusedWithTheTabsThereAre) {
  ScratchFolder dir;
  const auto r = test::run({fixtures::gui_program(), "--sim", "--tab", "Spectrum", "--screenshot",
                            dir.file("tab.png"), "--timeout", "30"},
                           60);
  // 1, as for a missing display, and not the 2 of an unknown option.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("no tab 'Spectrum' (it has 'Scope', 'Voltmeter'"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace g0lab::gui
