#include "host/gui/app/host_window.hpp"

namespace g0lab::gui {

// The modules are linked into the program (their plugins imported by the
// objects Qt's build adds to it), their files under qrc:/qt/qml.
void find_compiled_modules(QQmlEngine& engine) { engine.addImportPath("qrc:/qt/qml"); }

HostWindow::HostWindow(std::vector<std::string> sim_args)
    : engine_(std::make_unique<QQmlApplicationEngine>()) {
  find_compiled_modules(*engine_);
  host_ = std::make_unique<GuiHost>(*engine_, std::move(sim_args));
  engine_->load(QUrl("qrc:/qt/qml/G0labWindow/Main.qml"));
  auto* window = qobject_cast<QQuickWindow*>(engine_->rootObjects().value(0));
  if (window && host_->attach(window)) window_ = window;
}

HostWindow::~HostWindow() {
  engine_.reset();
  host_.reset();
}

}  // namespace g0lab::gui
