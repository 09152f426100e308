// The instrument on its own thread: the host library's port, pacing and
// reconnect block while they wait, so they run beside the window, never in
// it. Commands are queued from the window's thread; messages come back as a
// signal, in stream order. The thread reads on only while the window keeps
// up: a device that sends faster than the window takes it in waits in the
// line's own buffer, not in the window's queue of events.
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "host/gui/session.hpp"
#include "host/lib/instrument.hpp"

namespace g0lab::gui {

class DeviceLink : public QObject, public CommandSink {
  Q_OBJECT
 public:
  DeviceLink();
  ~DeviceLink() override;

  // From the window's thread.
  void open(const QString& path);
  void close();
  void send(const host::Command& command) override;

 Q_SIGNALS:
  void messages(const std::vector<g0lab::host::Message>& batch);
  void status(const QString& text);
  void connectedChanged(bool connected, const QString& path);
  void lost();  // the device went away (a frame in progress is broken)

 private:
  void loop();

  QThread thread_;
  QMutex mutex_;
  std::deque<host::Command> queue_;
  QString open_path_;  // requested
  bool close_requested_ = false;
  bool quit_ = false;
  std::unique_ptr<host::Instrument> instrument_;  // only touched on the thread
  std::atomic<int> batches_in_flight_{0};         // emitted, not yet taken by the window
};

}  // namespace g0lab::gui

Q_DECLARE_METATYPE(std::vector<g0lab::host::Message>)
