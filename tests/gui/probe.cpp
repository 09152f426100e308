/*
 * Prints what the Qt resource folders hold and whether components of the G0lab module compile,
 * first from their resource files and then by name through an import. Components are compiled but
 * never created, and failures are only printed: the exit code stays 0.
 */
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <QDir>
#include "host/gui/session.hpp"
#include "host/gui/url_fence.hpp"
Q_IMPORT_QML_PLUGIN(G0labPlugin)
int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  g0lab::gui::Session session(nullptr);
  QQmlEngine engine;
  engine.addImportPath("qrc:/qt/qml");
  g0lab::gui::UrlFence fence;
  // Takes two arguments, whatever their text, to switch the fence on.
  if (argc > 2) engine.addUrlInterceptor(&fence);
  std::printf("%s\n", qPrintable((QDir(":/G0lab").entryList().join(" ") + " / " + QDir(":/").entryList().join(" ") + " / " + QDir(":/qt/qml").entryList().join(" "))));
  for (const char* f : {"Switch", "Check"}) {
    QQmlComponent c(&engine, QUrl(QString("qrc:/G0lab/%1.qml").arg(f)));
    while (c.isLoading()) app.processEvents();
    std::printf("file %s: %s\n", f, c.isReady() ? "ok" : qPrintable(c.errorString()));
  }
  for (const char* t : {"Plot", "Switch", "Button", "Check", "Note", "Number", "Choice", "Tab", "Instrument", "Readout", "Group"}) {
    QQmlComponent c(&engine);
    // The text comes from memory; the URL only gives it a base address and a name in errors.
    c.setData(QByteArray("import G0lab\n") + t + " {}\n", QUrl(QString("qrc:/g0lab-device/x%1.qml").arg(t)));
    while (c.isLoading()) app.processEvents();
    std::printf("%s: %s\n", t, c.isReady() ? "ok" : qPrintable(c.errorString()));
  }
}
