// The run g0lab-gui makes with --screenshot: once the device's description
// is shown and the remembered settings are sent, it sends the --apply
// commands, shows the tab asked for (or the one whose control sends the last
// command), waits until that tab shows what the commands bring (a capture
// for a tab with a plot, a voltmeter reading for one with the voltmeter's
// readouts, a value report for the meter's), saves the window and, with
// --tab-screenshots, every tab; then the program exits. Whatever never
// arrives ends it after --timeout with what was awaited.
#pragma once

#include <QObject>
#include <QQuickWindow>
#include <QTimer>
#include <functional>

#include "host/gui/app/gui_host.hpp"
#include "host/gui/app/gui_options.hpp"

namespace g0lab::gui {

class AutomatedRun : public QObject {
  Q_OBJECT
 public:
  // `finish` ends the program with an exit code.
  AutomatedRun(GuiHost& host, QQuickWindow& window, GuiOptions options,
               std::function<void(int)> finish);

 private:
  void fail(const QString& why);
  void start();  // the description is shown, the remembered settings sent
  void check_arrived();
  void save_shown();
  void save_tab(int index);
  int tab_named(const QString& name, QString& titles) const;

  GuiHost& host_;
  QQuickWindow& window_;
  GuiOptions options_;
  std::function<void(int)> finish_;
  QTimer limit_;
  QString awaited_ = "the device's UI description";
  bool started_ = false;
  bool arrived_ = false;
  bool await_reading_ = false;  // a voltmeter tab while the voltmeter runs
  DocumentHost::TabContent content_;
  // Counts when the commands went out: what the tab waits for comes after.
  int captures_at_start_ = 0;
  int readings_at_start_ = 0;
  int revision_at_start_ = 0;
};

}  // namespace g0lab::gui
