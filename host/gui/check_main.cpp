// g0lab-ui-check: the host's own reading of UI descriptions, for the people
// who write them and for the build.
//
//   g0lab-ui-check FILE.qml...        reads each as g0lab-gui reads what a
//                                     device sends: "accepted", or the line,
//                                     the control and why it is refused
//   g0lab-ui-check --lint-module DIR  writes the G0lab module the linter
//                                     checks descriptions against
#include <QFile>
#include <cstdio>
#include <functional>

#include "host/gui/ui_document.hpp"
#include "host/gui/ui_schema.hpp"

namespace {

std::size_t count_controls(const g0lab::gui::ui::Control& c) {
  std::size_t n = 1;
  for (const auto& child : c.children) n += count_controls(child);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: g0lab-ui-check FILE.qml... | --lint-module DIR\n");
    return 2;
  }
  const QString first = QString::fromLocal8Bit(argv[1]);
  if (first == "--lint-module") {
    if (argc != 3) {
      std::fprintf(stderr, "usage: g0lab-ui-check --lint-module DIR\n");
      return 2;
    }
    QString error;
    if (!g0lab::gui::ui::write_lint_module(QString::fromLocal8Bit(argv[2]), error)) {
      std::fprintf(stderr, "g0lab-ui-check: %s\n", qPrintable(error));
      return 1;
    }
    return 0;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    QFile file(QString::fromLocal8Bit(argv[i]));
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "g0lab-ui-check: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    const auto document = g0lab::gui::ui::read_document(file.readAll());
    if (document.refusal) {
      std::printf("%s:%d: refused: %s\n", argv[i], document.refusal->line,
                  qPrintable(document.refusal->text()));
      status = 1;
    } else {
      std::printf("%s: accepted (%zu controls)\n", argv[i], count_controls(document.root));
    }
  }
  return status;
}
