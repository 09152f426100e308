// The plot as a picture file, painted without any window: PNG through a
// QImage, SVG through a QSvgGenerator, the same painter for both.
#pragma once

#include <QSize>
#include <string>

#include "host/lib/plot_painter.hpp"

namespace g0lab::host {

inline constexpr QSize kDefaultPictureSize{1200, 640};

// Qt's painting of text needs an application object; a program without one
// (the command-line tool) gets an offscreen one here, made once.
void ensure_painting_support();

// By the file's extension (.png or .svg). Throws std::runtime_error naming
// the file when the extension is neither, the view's capture is none the
// device can send (capture_fault()), or the file cannot be written.
void save_picture(const std::string& path, const PlotView& view, QSize size = kDefaultPictureSize);
bool picture_extension_known(const std::string& path);

}  // namespace g0lab::host
