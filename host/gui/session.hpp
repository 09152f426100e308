// What the elements of the UI description talk to: they send command texts
// through it (checked and paced by the host library) and read the device's
// values from it; it keeps the latest capture for the plot. One session per
// program, made by the program (or a test) and handed to QML as the
// singleton `Session`.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/capture.hpp"
#include "host/lib/commands.hpp"
#include "host/lib/frame_decoder.hpp"

namespace g0lab::gui {

// Where the session's commands go: the device link, or a test's recorder.
class CommandSink {
 public:
  virtual ~CommandSink() = default;
  virtual void send(const host::Command& command) = 0;
};

class Session : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(int revision READ revision NOTIFY valuesChanged)
  Q_PROPERTY(double measuredFrequency READ measured_frequency NOTIFY valuesChanged)
  Q_PROPERTY(double pulseWidth READ pulse_width NOTIFY valuesChanged)
  Q_PROPERTY(double va READ va NOTIFY valuesChanged)
  Q_PROPERTY(double vb READ vb NOTIFY valuesChanged)
  Q_PROPERTY(double vc READ vc NOTIFY valuesChanged)
  Q_PROPERTY(int captures READ captures NOTIFY captureChanged)
  Q_PROPERTY(bool frozen READ frozen NOTIFY frozenChanged)

 public:
  // No default constructor: QML must take the program's session (create()),
  // never make one of its own.
  explicit Session(CommandSink* sink, QObject* parent = nullptr);
  ~Session() override;

  // The one session QML sees (made by the program before any QML loads).
  static Session* current();
  static Session* create(QQmlEngine*, QJSEngine*);

  void set_sink(CommandSink* sink) { sink_ = sink; }

  // A command text from a control: checked, then sent with the host
  // library's pacing; a refused one is reported (refused()) and not sent.
  Q_INVOKABLE void send(const QString& text);
  // `templ` with %1..%9 replaced by the `valueText` of each control in `args`.
  Q_INVOKABLE void sendTemplate(const QString& templ, const QVariantList& args);
  Q_INVOKABLE QString readout(const QString& selector, int revision) const;

  // The scope controls of the host's window.
  Q_INVOKABLE void run();
  Q_INVOKABLE void stop();
  Q_INVOKABLE void single();

  // Messages from the device, in stream order.
  void receive(const std::vector<host::Message>& messages);
  void connection_lost();  // a frame in progress is dropped

  int revision() const { return revision_; }
  double measured_frequency() const { return named("measured_frequency"); }
  double pulse_width() const { return named("pulse_width"); }
  double va() const { return named("va"); }
  double vb() const { return named("vb"); }
  double vc() const { return named("vc"); }
  int captures() const { return captures_; }
  bool frozen() const { return frozen_; }
  // Named values dropped because the device reports no value of that name.
  std::uint64_t unknown_named_values() const { return unknown_named_values_; }

  const std::optional<host::Capture>& capture() const { return capture_; }
  const std::optional<host::ScopeSettings>& applied() const { return applied_; }
  // Every command text sent, in order; the latest of each kind of setting.
  const std::vector<std::string>& sent() const { return sent_; }
  std::vector<std::string> remembered() const;

 Q_SIGNALS:
  void valuesChanged();
  void captureChanged();
  void frozenChanged();
  void uiDescriptionArrived(const QByteArray& framed);
  void refused(const QString& why);

 private:
  void dispatch(const host::Command& command);
  double named(const std::string& name) const;
  static bool known_name(const std::string& name);

  CommandSink* sink_ = nullptr;
  host::CaptureAssembler assembler_;
  std::optional<host::Capture> capture_;
  std::optional<host::ScopeSettings> applied_;
  std::map<std::string, std::string> named_;  // name -> text as sent
  std::array<double, 3> voltmeter_{};
  bool have_voltmeter_ = false;
  std::vector<std::string> sent_;
  std::vector<std::pair<host::Setting, std::string>> latest_;  // in the order last sent
  int revision_ = 0;
  int captures_ = 0;
  bool frozen_ = false;
  std::uint64_t unknown_named_values_ = 0;
};

}  // namespace g0lab::gui
