/*
 * Paints a plot view into a PNG or SVG file chosen by the path's ending. save_picture() refuses a
 * faulty capture first, then makes sure an application object exists, and then lets paint_plot()
 * draw over the full picture size. Failures come out as exceptions that carry the path.
 */
#include "host/lib/picture_export.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QSvgGenerator>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace g0lab::host {
namespace {

// `tail` has to be in lower case, since only the characters of `s` are lowered: "A.PNG" matches
// ".png".
bool ends_with(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i])
      return false;
  return true;
}

// Qt's notes on a machine without a desktop session (no runtime folder) say
// nothing about the picture.
void quiet_desktop_notes(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
  if (message.startsWith("QStandardPaths:")) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

// Does nothing when the program already has an application object. The message handler and the
// platform variable are set before the object is built, because its constructor reads the variable
// and may already log.
void ensure_painting_support() {
  if (QGuiApplication::instance()) return;
  qInstallMessageHandler(quiet_desktop_notes);
  // No display is needed to paint into images.
  if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt keeps referring to argc and argv for as long as the application lives, hence static storage
  // for all of them.
  static int argc = 1;
  static char name[] = "g0lab";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(argc, argv);
}

bool picture_extension_known(const std::string& path) {
  return ends_with(path, ".png") || ends_with(path, ".svg");
}

void save_picture(const std::string& path, const PlotView& view, QSize size) {
  // A view without a capture is allowed and gives an empty plot.
  if (view.capture) {
    if (const auto why = capture_fault(*view.capture))
      throw std::runtime_error("the picture '" + path +
                               "' not written: not a capture the device can send (" + *why + ")");
  }
  ensure_painting_support();
  const QString file = QString::fromStdString(path);
  if (ends_with(path, ".png")) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
      // The inner scope ends the painter before the image is saved.
      QPainter p(&image);
      paint_plot(p, QRectF(QPointF(0, 0), QSizeF(size)), view);
    }
    if (!image.save(file, "PNG"))
      throw std::runtime_error("cannot write the picture '" + path + "'");
    return;
  }
  if (ends_with(path, ".svg")) {
    QSvgGenerator svg;
    svg.setFileName(file);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle("g0lab capture");
    QPainter p;
    if (!p.begin(&svg)) throw std::runtime_error("cannot write the picture '" + path + "'");
    paint_plot(p, QRectF(QPointF(0, 0), QSizeF(size)), view);
    // The SVG text is completed when painting ends, so this result counts as much as that of
    // begin().
    if (!p.end()) throw std::runtime_error("cannot write the picture '" + path + "'");
    return;
  }
  throw std::runtime_error("the picture '" + path + "' must end in .png or .svg");
}

}  // namespace g0lab::host
