// What the elements of the UI description talk to: they send command texts
// through it (checked and paced by the host library) and read the device's
// values from it; it keeps the latest capture for the plot. One session per
// program, made by the program (or a test) and handed to QML as the
// singleton `Session`.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/gui/readings.hpp"
#include "host/gui/run_state.hpp"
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
  Q_PROPERTY(int voltmeterReadings READ voltmeter_readings NOTIFY valuesChanged)
  Q_PROPERTY(bool frozen READ frozen NOTIFY frozenChanged)
  // The run-state indicator's text: "running", "waiting for trigger",
  // "stopped", "single armed", "voltmeter running", "not connected".
  Q_PROPERTY(QString runState READ run_state NOTIFY runStateChanged)

 public:
  // No default constructor: QML must take the program's session (create()),
  // never make one of its own.
  explicit Session(CommandSink* sink, QObject* parent = nullptr);
  ~Session() override;

  // The one session QML sees (made by the program before any QML loads).
  static Session* current();
  static Session* create(QQmlEngine*, QJSEngine*);

  void set_sink(CommandSink* sink) { sink_ = sink; }
  // Where the host's exports go: a path for a file named after `stem`.
  using ExportPath = std::function<QString(const QString& stem, const QString& extension)>;
  void set_export_path(ExportPath path) { export_path_ = std::move(path); }
  void set_connected(bool connected);

  // A command text from a control: checked, then sent with the host
  // library's pacing; a refused one is reported (refused()) and not sent.
  Q_INVOKABLE void send(const QString& text);
  // `templ` with %1..%9 replaced by the `valueText` of each control in `args`.
  Q_INVOKABLE void sendTemplate(const QString& templ, const QVariantList& args);
  // A readout's value in its unit ("1.65 V", "1 kHz", "250 µs"), "-" before
  // the first report, or what a value of nothing measured means.
  Q_INVOKABLE QString readout(const QString& selector, int revision) const;
  // What follows from it: a frequency's period, a pulse width's duty; or "".
  Q_INVOKABLE QString derived(const QString& selector, int revision) const;
  // "min ... · max ... · mean ... · N readings" since the last reset, or "".
  Q_INVOKABLE QString statistics(const QString& selector, int revision) const;
  Q_INVOKABLE void resetStatistics();
  // What a generator makes of a frequency and a duty: the frequency and
  // duty its timer values give, and the values; or why it cannot.
  Q_INVOKABLE QString produces(int generator, int frequency_hz, int duty_percent) const;
  // The trend of the readouts' `sources` as CSV into the exports folder;
  // returns the path (the status line says where, or why not).
  Q_INVOKABLE QString exportTrend(const QStringList& sources);
  const Readings& readings() const { return readings_; }
  // Seconds since the session began: the times of its readings.
  double now_s() const { return static_cast<double>(clock_.nsecsElapsed()) * 1e-9; }

  // The trigger level the plot's level line was dragged to, in converter
  // codes: sent with the scope settings in force (an edge trigger's).
  void set_trigger_level(int code);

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
  int voltmeter_readings() const { return voltmeter_readings_; }  // received so far
  bool frozen() const { return frozen_; }
  QString run_state() const { return run_state_text_; }
  bool voltmeter_running() const { return voltmeter_on_; }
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
  void runStateChanged();
  void uiDescriptionArrived(const QByteArray& framed);
  void refused(const QString& why);
  // Something for the status line, in the host's own words.
  void notice(const QString& text);
  // A command that sets one of the device's settings was sent.
  void settingSent();

 private:
  void dispatch(const host::Command& command);
  void update_run_state();
  void set_frozen(bool frozen);
  void stop_voltmeter_for_scope();
  double named(const std::string& name) const;

  CommandSink* sink_ = nullptr;
  ExportPath export_path_;
  bool connected_ = false;
  host::CaptureAssembler assembler_;
  std::optional<host::Capture> capture_;
  std::optional<host::ScopeSettings> applied_;
  std::map<std::string, double> named_;  // name -> the value as the decoder read it
  std::array<double, 3> voltmeter_{};
  bool have_voltmeter_ = false;
  std::vector<std::string> sent_;
  std::vector<std::pair<host::Setting, std::string>> latest_;  // in the order last sent
  int revision_ = 0;
  int captures_ = 0;
  int voltmeter_readings_ = 0;
  bool frozen_ = false;
  bool voltmeter_on_ = false;
  Readings readings_;
  std::optional<double> meter_started_s_;  // when TIM2 was last made the meter
  RunState run_;
  QString run_state_text_ = "not connected";
  QElapsedTimer clock_;
  QTimer run_state_timer_;
  std::uint64_t unknown_named_values_ = 0;
};

}  // namespace g0lab::gui
