/*
 * Drives the window without a user: it applies commands, waits for the data they bring, saves
 * pictures and ends the program through `finish_`. Signals move it along: settingsRestored
 * triggers start(), the session's changes lead to check_arrived(), and a settling time plus two
 * drawn frames lead to save_shown() and then, if asked for, save_tab(). `started_` and `arrived_`
 * keep repeated signals from running a stage twice. A single timer limits everything up to the
 * first picture, and `awaited_` names the current goal for its message.
 */
#include "host/gui/app/automated_run.hpp"

#include <QDir>
#include <QQmlListReference>
#include <cstdio>

#include "host/gui/plot_item.hpp"
#include "host/lib/plot_painter.hpp"

namespace g0lab::gui {
namespace {

// Calls `then` once the window has shown `frames` frames from now on.
void after_frames(QQuickWindow* window, int frames, const std::function<void()>& then) {
  // The counter and the connection live on the heap because the lambda holds copies, and the
  // connection's value is known only after connect() has returned.
  auto left = std::make_shared<int>(frames);
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [=] {
    // A window with nothing to change may not draw again by itself, so each frame asks for the
    // next. With `frames` at 2, the first swap leaves 1 and requests another; the second reaches 0
    // and goes on.
    if (--*left > 0) {
      window->update();
      return;
    }
    // Disconnected before `then` runs, so later frames, including those `then` itself requests,
    // cannot call it again.
    QObject::disconnect(*connection);
    then();
  });
  window->update();
}

}  // namespace

AutomatedRun::AutomatedRun(GuiHost& host, QQuickWindow& window, GuiOptions options,
                           std::function<void(int)> finish)
    : host_(host), window_(window), options_(std::move(options)), finish_(std::move(finish)) {
  limit_.setSingleShot(true);
  connect(&limit_, &QTimer::timeout, this, [this] {
    fail(QString("gave up after %1 s: %2 never arrived (the scope: %3; status: %4)")
             .arg(options_.timeout_s)
             .arg(awaited_, host_.session().run_state(), host_.status()));
  });
  // The limit starts at construction, so connecting and loading the description count too. The
  // timer takes milliseconds: 2.5 s becomes 2500.
  limit_.start(static_cast<int>(options_.timeout_s * 1000));
  connect(&host_, &GuiHost::documentChanged, this, [this] {
    // Before the start a failed load ends the run at once, because the settings would never be
    // restored and only the time limit would be left.
    if (!started_ && !host_.document_shown())
      fail("the device's UI description did not load:\n" + host_.document_errors());
  });
  connect(&host_, &GuiHost::settingsRestored, this, [this] {
    // settingsRestored comes again after a reconnection; only the first one may start the run.
    if (!started_) start();
  });
  connect(&host_.session(), &Session::captureChanged, this, &AutomatedRun::check_arrived);
  connect(&host_.session(), &Session::valuesChanged, this, &AutomatedRun::check_arrived);
  connect(&host_.session(), &Session::refused, this, [this](const QString& why) { fail(why); });
}

void AutomatedRun::fail(const QString& why) {
  std::fprintf(stderr, "g0lab-gui: %s\n", qPrintable(why));
  // Stopped so that the limit cannot fire later and call `finish_` a second time.
  limit_.stop();
  finish_(1);
}

// Compares titles without regard to case. `titles` is filled only when no tab matches, for use in
// the error message.
int AutomatedRun::tab_named(const QString& name, QString& titles) const {
  const auto& tabs = host_.document()->tabs();
  QStringList list;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (tabs[i].title.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
    list << "'" + tabs[i].title + "'";
  }
  titles = list.join(", ");
  return -1;
}

void AutomatedRun::start() {
  started_ = true;
  Session& session = host_.session();
  // Taken before the commands go out, so data that was already there cannot pass for their result.
  captures_at_start_ = session.captures();
  readings_at_start_ = session.voltmeter_readings();
  revision_at_start_ = session.revision();
  int tab = 0;
  for (const QString& command : options_.apply) {
    const int shown_on = host_.apply(command);
    // The last command with a control on some tab decides. A command that no tab shows returns a
    // negative number and leaves the earlier choice, at first tab 0.
    if (shown_on >= 0) tab = shown_on;
  }
  if (!options_.tab.isEmpty()) {
    QString titles;
    // An explicit --tab overrides the tab found from the commands.
    tab = tab_named(options_.tab, titles);
    if (tab < 0) {
      fail("--tab: the description has no tab '" + options_.tab + "' (it has " + titles + ")");
      return;
    }
  }
  const auto& tabs = host_.document()->tabs();
  // With no tab at this index, the default content takes its place.
  content_ = tab < static_cast<int>(tabs.size()) ? tabs[static_cast<std::size_t>(tab)]
                                                 : DocumentHost::TabContent{};
  host_.document_root()->setProperty("currentIndex", tab);
  if (!options_.view.isEmpty())
    for (auto* plot : host_.document_root()->findChildren<PlotItem*>())
      plot->set_mode(options_.view);
  const QString after =
      options_.apply.isEmpty() ? QString() : " after '" + options_.apply.join("', '") + "'";
  // Asked after the commands are applied, since one of them may have started or stopped the
  // voltmeter.
  await_reading_ = content_.voltmeter && session.voltmeter_running();
  // The order of cases mirrors check_arrived(), so that the time limit's message names what is
  // really awaited: a plot comes before the voltmeter, and that before other values.
  awaited_ = content_.plot                                 ? "a capture" + after
             : await_reading_                              ? "a voltmeter reading" + after
             : content_.voltmeter || content_.named_values ? "the device's values" + after
                                                           : QString("a drawn window");
  // Called directly because a tab that shows no device data waits for nothing, and no signal might
  // come to trigger the check.
  check_arrived();
}

void AutomatedRun::check_arrived() {
  if (!started_ || arrived_) return;
  const Session& session = host_.session();
  bool arrived = true;
  if (content_.plot) {
    // A frame from before the settings took effect does not count.
    arrived =
        session.captures() > captures_at_start_ && session.capture() && session.capture()->settings;
  } else if (await_reading_) {
    arrived = session.voltmeter_readings() > readings_at_start_;
  } else if (content_.voltmeter || content_.named_values) {
    // Whatever comes first: values, or a capture (which has its own).
    arrived = session.revision() > revision_at_start_ || session.captures() > captures_at_start_;
  }
  if (!arrived) return;
  // Set before the timer is armed; further data during the settling time would otherwise schedule
  // another save.
  arrived_ = true;
  // The time limit keeps running while the picture settles, so the settling time has to fit into
  // what is left of it.
  QTimer::singleShot(static_cast<int>(options_.settle_s * 1000), this,
                     [this] { after_frames(&window_, 2, [this] { save_shown(); }); });
}

void AutomatedRun::save_shown() {
  limit_.stop();
  if (!host_.save_window(options_.screenshot)) {
    fail("cannot save " + options_.screenshot);
    return;
  }
  // What the picture shows, in the plot's own title: the capture's channels,
  // rate and trigger as the device ran them.
  const auto& capture = host_.session().capture();
  if (content_.plot && capture)
    std::printf("saved %s: %s\n", qPrintable(options_.screenshot),
                qPrintable(host::plot_title(*capture)));
  else
    std::printf("saved %s\n", qPrintable(options_.screenshot));
  std::fflush(stdout);
  if (options_.tab_screenshots.isEmpty()) {
    finish_(0);
    return;
  }
  QDir().mkpath(options_.tab_screenshots);
  save_tab(0);
}

// Every tab of the description in turn, each once it has been drawn.
void AutomatedRun::save_tab(int index) {
  QQuickItem* root = host_.document_root();
  // The count is read from the root's "tabs" property on each call. Reaching it is the normal end
  // of the chain that started at index 0.
  if (!root || index >= QQmlListReference(root, "tabs").count()) {
    finish_(0);
    return;
  }
  root->setProperty("currentIndex", index);
  after_frames(&window_, 2, [this, index] {
    // File names count from 1: index 0 is saved as tab-1.png.
    const QString file =
        QDir(options_.tab_screenshots).filePath(QString("tab-%1.png").arg(index + 1));
    host_.save_window(file);
    std::printf("saved %s\n", qPrintable(file));
    // Called from the frame callback, so the next tab is selected only after this one has been
    // drawn and grabbed.
    save_tab(index + 1);
  });
}

}  // namespace g0lab::gui
