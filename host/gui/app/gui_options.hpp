// g0lab-gui's command line, read before any window exists: --help and a
// mistyped option need no display.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace g0lab::gui {

struct GuiOptions {
  bool sim = false;
  QString port;                       // empty: none given
  std::vector<std::string> sim_args;  // --ch1 ... for the simulated instrument
  QStringList apply;                  // commands to send once the description is shown
  QString screenshot;                 // empty: the window stays open
  QString tab;                        // the tab to show (its title), empty: by the command
  QString tab_screenshots;            // a folder for a picture of every tab
  QString view;                       // the plot's view: "time", "spectrum", "xy"; empty: time
  double settle_s = 0;                // after the tab's first values, before the picture
  double timeout_s = 20;
};

// Reads the command line (a QCoreApplication must exist). Returns the
// options, or the exit code when the program ends here: 0 after --help, 2
// after a usage error (printed).
struct ParsedOptions {
  std::optional<GuiOptions> options;
  int exit_code = 0;
};
ParsedOptions parse_gui_options(const QStringList& arguments);

// Why no window can be shown here (no display and no offscreen platform
// asked for), or nothing.
std::optional<QString> missing_display();

}  // namespace g0lab::gui
