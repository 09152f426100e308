/*
 * Carries commands out to the device and values and captures back to QML. Texts from controls pass
 * the check in send() and end in dispatch(), which records them, tells the run state what they
 * mean and hands them to the sink. Incoming messages pass through receive(), which feeds the
 * readings and the capture assembler and raises the change signals. The scope settings last
 * applied are shared state: run(), stop(), single() and the trigger level each build their command
 * from them.
 */
#include "host/gui/session.hpp"

#include <cmath>
#include <cstdio>

#include "host/gui/command_template.hpp"
#include "host/gui/ui_schema.hpp"
#include "host/lib/named_values.hpp"
#include "host/lib/units.hpp"

namespace g0lab::gui {
namespace {

// Not owned here: it points to the session constructed last.
Session* g_current = nullptr;

}  // namespace

// How often the indicator looks whether a trigger is overdue.
constexpr int kRunStateTickMs = 250;

Session::Session(CommandSink* sink, QObject* parent) : QObject(parent), sink_(sink) {
  g_current = this;
  clock_.start();
  run_state_timer_.setInterval(kRunStateTickMs);
  connect(&run_state_timer_, &QTimer::timeout, this, &Session::update_run_state);
}

Session::~Session() {
  // A session made later may have taken the pointer over, and then it must stay.
  if (g_current == this) g_current = nullptr;
}

Session* Session::current() { return g_current; }

Session* Session::create(QQmlEngine*, QJSEngine*) {
  // The program owns the session; QML must not delete it.
  QJSEngine::setObjectOwnership(g_current, QJSEngine::CppOwnership);
  return g_current;
}

void Session::send(const QString& text) {
  if (auto why = ui::check_command_text(text)) {
    Q_EMIT refused(QString("not sent: \"%1\" %2").arg(text.left(80), *why));
    return;
  }
  const auto parsed = host::parse_command(text.toStdString());
  if (parsed.settings) {
    // The stop has to go out before the scope settings, which need the sampling chain.
    if (voltmeter_on_) stop_voltmeter_for_scope();
    applied_ = parsed.settings;
    // New scope settings end a freeze, so that the captures they bring are shown. Code that must
    // stay frozen calls dispatch() instead.
    set_frozen(false);
  }
  dispatch(parsed.command);
}

void Session::stop_voltmeter_for_scope() {
  // The scope and the voltmeter take turns on the sampling chain.
  dispatch(host::voltmeter_stop_command());
  Q_EMIT notice("stopped the voltmeter: the scope and the voltmeter share the sampling chain");
}

void Session::set_frozen(bool frozen) {
  // The early return keeps frozenChanged to real changes.
  if (frozen_ == frozen) return;
  frozen_ = frozen;
  run_.frozen(frozen);
  Q_EMIT frozenChanged();
  update_run_state();
}

void Session::update_run_state() {
  const QString text = RunState::name(run_.state(now_s()));
  // The timer comes here four times a second; only a changed text raises the signal.
  if (text == run_state_text_) return;
  run_state_text_ = text;
  Q_EMIT runStateChanged();
}

void Session::dispatch(const host::Command& c) {
  sent_.push_back(c.text);
  if (c.setting != host::Setting::None) {
    // The old entry is removed and the new one appended, so each setting has one entry and the
    // list stands in the order last sent.
    std::erase_if(latest_, [&](const auto& entry) { return entry.first == c.setting; });
    latest_.emplace_back(c.setting, c.text);
  }
  if (c.setting == host::Setting::Scope) {
    const auto parsed = host::parse_command(c.text);
    if (parsed.settings) run_.settings_sent(*parsed.settings, now_s());
  } else if (c.setting == host::Setting::VoltmeterRun) {
    // Any other text of this setting counts as a stop.
    voltmeter_on_ = c.text == host::voltmeter_start_command().text;
    run_.voltmeter(voltmeter_on_);
    if (voltmeter_on_) resetStatistics();  // statistics since the start
  } else if (c.text == host::meter_mode_command(host::MeterMode::FrequencyMeter).text) {
    meter_started_s_ = now_s();
    // A re-arm is recognised by comparing with the text built from applied_, so applied_ must
    // already hold single settings when one is dispatched.
    resetStatistics();
  } else if (applied_ && applied_->single && c.text == host::rearm_command(*applied_).text) {
    run_.rearm_sent(now_s());
  }
  if (sink_) sink_->send(c);
  if (c.setting != host::Setting::None) Q_EMIT settingSent();
  update_run_state();
}

void Session::sendTemplate(const QString& templ, const QVariantList& args) {
  QStringList values;
  for (const QVariant& arg : args) {
    const QObject* o = arg.value<QObject*>();
    // An argument that is no object still takes its place as an empty text, so the later
    // placeholders keep their numbers.
    values << (o ? o->property("valueText").toString() : QString());
  }
  send(ui::expand_template(templ, values));
}

namespace {

std::string source_of(const QString& selector) { return selector.toStdString(); }

QString engineering_text(double value, const std::string& unit, int significant) {
  return QString::fromStdString(host::engineering(value, unit, significant));
}

}  // namespace

// The revision argument is not read: a QML binding that passes it is evaluated again whenever the
// revision changes.
QString Session::readout(const QString& selector, int) const {
  const std::string source = source_of(selector);
  const auto quantity = quantity_of(source);
  if (!quantity) return "?";
  // Never reported and reported without a measurement are different answers, so this test comes
  // before the value is asked for.
  if (!readings_.reported(source)) return "-";
  const auto v = readings_.value(source);
  if (!v) {
    if (source == "$$V pulse_width") return "not measured";
    // The meter's first value can take two of its slowest periods.
    if (meter_started_s_ && now_s() - *meter_started_s_ < host::kMeterFirstValueS)
      return "waiting for a whole period";
    return "no signal";
  }
  // The voltmeter's channels as precise as the device reports them.
  if (quantity->unit == "V")
    return QString::number(*v, 'f', selector.startsWith("$$P") ? 2 : 4) + " V";
  return engineering_text(*v, quantity->unit, quantity->unit == "Hz" ? 7 : 5);
}

QString Session::derived(const QString& selector, int) const {
  const std::string source = source_of(selector);
  if (source == "$$V measured_frequency") {
    const auto f = readings_.value(source);
    return f ? "period " + engineering_text(1.0 / *f, "s", 5) : QString();
  }
  if (source == "$$V pulse_width") {
    const auto width = readings_.value(source);
    const auto f = readings_.value("$$V measured_frequency");
    if (!width || !f) return {};
    // Width in seconds times frequency is the fraction high: 250 µs at 1000 Hz gives 0.25, shown
    // as 25.00 %.
    return QString("duty %1 %").arg(*width * *f * 100, 0, 'f', 2);
  }
  return {};
}

QString Session::statistics(const QString& selector, int) const {
  const std::string source = source_of(selector);
  const Statistics* st = readings_.statistics(source);
  const auto quantity = quantity_of(source);
  if (!st || !quantity) return {};
  auto text = [&](double v) {
    return quantity->unit == "V" ? QString::number(v, 'f', 3) + " V"
                                 : engineering_text(v, quantity->unit, 6);
  };
  return QString::fromUtf8("min %1 · max %2 · mean %3 · %4 reading%5")
      .arg(text(st->min), text(st->max), text(st->mean()))
      .arg(st->count)
      .arg(st->count == 1 ? "" : "s");
}

void Session::resetStatistics() {
  readings_.reset_statistics();
  ++revision_;
  Q_EMIT valuesChanged();
}

QString Session::produces(int generator, int frequency_hz, int duty_percent) const {
  // Both checks work on the signed numbers, ahead of the casts to unsigned; the first refusal's
  // message becomes the readout.
  if (auto r = host::check_generator_frequency(frequency_hz))
    return QString::fromStdString(r->message);
  if (auto r = host::check_duty(duty_percent)) return QString::fromStdString(r->message);
  host::GeneratorSetting g;
  g.generator = generator;
  g.frequency_hz = static_cast<std::uint32_t>(frequency_hz);
  g.duty_percent = static_cast<std::uint32_t>(duty_percent);
  const auto out = host::generator_output(g);
  // The counter runs from 0 to ARR, so a period has ARR + 1 ticks. A compare value beyond that
  // means high all the time: with ARR 99 and CCR1 120 the text says 100 of every 100 ticks.
  return QString::fromUtf8(
             "produces %1 at %2 % duty\nPSC %3 · ARR %4 · CCR1 %5: high for %6 of "
             "every %7 ticks of %8")
      .arg(engineering_text(out.frequency_hz, "Hz", 9))
      .arg(out.duty_percent, 0, 'f', 3)
      .arg(out.division.psc)
      .arg(out.division.arr)
      .arg(out.compare)
      .arg(std::min(out.compare, out.division.arr + 1))
      .arg(out.division.arr + 1)
      .arg(engineering_text(kTimerClockHz, "Hz", 3));
}

QString Session::exportTrend(const QStringList& sources) {
  if (!export_path_) return {};
  std::vector<std::string> list;
  // Sources without a known quantity are left out of the file.
  for (const QString& s : sources)
    if (quantity_of(s.toStdString())) list.push_back(s.toStdString());
  // The first source supplies the rows, so without points of its own there is nothing to write,
  // whatever the others hold.
  if (list.empty() || !readings_.history(list.front()) ||
      readings_.history(list.front())->empty()) {
    Q_EMIT notice("no readings to export yet");
    return {};
  }
  const QString path = export_path_("trend", "csv");
  const std::string csv = trend_csv(readings_, list);
  std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
  bool ok = f && std::fwrite(csv.data(), 1, csv.size(), f) == csv.size();
  // Buffered data may fail to reach the disk only at the close, so its result counts too. fclose()
  // stands first in the condition so that the file is closed even after a short write.
  if (f) ok = std::fclose(f) == 0 && ok;
  Q_EMIT notice(ok ? "saved the trend as " + path : "could not write " + path);
  return ok ? path : QString();
}

double Session::named(const std::string& name) const {
  const auto it = named_.find(name);
  // NaN marks a name not received yet, as 0 could be a real value.
  return it == named_.end() ? std::nan("") : it->second;
}

void Session::set_trigger_level(int code) {
  // Without an edge trigger in force, or with a code out of range, the drag is ignored without a
  // notice.
  if (!applied_ || !applied_->edge() || code < 0 || code > static_cast<int>(kMaxTriggerLevel))
    return;
  auto s = *applied_;
  s.level = static_cast<std::uint32_t>(code);
  send(QString::fromStdString(host::settings_command(s).text));
}

void Session::run() {
  if (const auto why = run_.why_run_cannot_act(applied_.has_value())) {
    Q_EMIT notice(QString::fromStdString(*why));
    return;
  }
  // why_run_cannot_act() has returned a reason if there were no settings, so applied_ holds a
  // value here.
  auto s = *applied_;
  s.single = false;
  // Going through send() also stops the voltmeter and ends a freeze.
  send(QString::fromStdString(host::settings_command(s).text));
}

void Session::stop() {
  // The display freezes even when no command follows.
  set_frozen(true);
  if (!applied_ || applied_->single || voltmeter_on_) return;
  // Single-shot settings quieten the line until the next run.
  auto s = *applied_;
  s.single = true;
  // Sent by dispatch() because send() would end the freeze just set.
  dispatch(host::settings_command(s));
  applied_ = s;
}

void Session::single() {
  if (!connected_ || !applied_) {
    Q_EMIT notice(connected_ ? "Single: the scope has no settings yet; set them on the scope's "
                               "tab and press its Apply"
                             : "Single: not connected; choose a port and press Connect first");
    return;
  }
  if (voltmeter_on_) stop_voltmeter_for_scope();
  set_frozen(false);
  // With single settings already in force, the re-arm alone is enough.
  if (!applied_->single) {
    auto s = *applied_;
    s.single = true;
    dispatch(host::settings_command(s));
    // Updated before the re-arm below, which dispatch() recognises only while applied_ is single.
    applied_ = s;
  }
  dispatch(host::rearm_command(*applied_));
}

std::vector<std::string> Session::remembered() const {
  std::vector<std::string> out;
  for (const auto& entry : latest_) out.push_back(entry.second);
  return out;
}

void Session::receive(const std::vector<host::Message>& messages) {
  bool values = false;
  for (const auto& m : messages) {
    switch (m.kind) {
      case host::Message::Kind::NamedValue:
        // Only the names the device reports are kept: a stream of ever new
        // names would otherwise grow the map without end.
        if (host::find_named_value(m.name)) {
          // This map keeps the wire's number; the readings hold the same value in its quantity's
          // unit.
          named_[m.name] = m.number;
          readings_.named(m.name, m.number, now_s());
          values = true;
        } else {
          ++unknown_named_values_;
        }
        break;
      case host::Message::Kind::VoltmeterReading:
        voltmeter_ = m.volts;
        have_voltmeter_ = true;
        readings_.voltmeter(m.volts, now_s());
        ++voltmeter_readings_;
        values = true;
        break;
      case host::Message::Kind::UiDescription:
        Q_EMIT uiDescriptionArrived(QByteArray(reinterpret_cast<const char*>(m.raw.data()),
                                               static_cast<qsizetype>(m.raw.size())));
        break;
      default: break;
    }
    // The assembler gets messages during a freeze as well, so it can follow the stream; only the
    // finished capture is dropped.
    auto c = assembler_.add(m);
    if (!c || frozen_) continue;
    // A capture is given the settings in force only if it fits them; one taken under earlier
    // settings may still arrive after a change.
    if (applied_ && c->matches(*applied_)) c->settings = applied_;
    capture_ = std::move(c);
    ++captures_;
    run_.capture_arrived(now_s());
    Q_EMIT captureChanged();
  }
  // One signal serves the whole batch, however many values it held.
  if (values) {
    ++revision_;
    Q_EMIT valuesChanged();
  }
}

void Session::set_connected(bool connected) {
  connected_ = connected;
  run_.connected(connected, now_s());
  voltmeter_on_ = false;
  // Without a connection no trigger can become overdue, so the timer rests.
  if (connected)
    run_state_timer_.start();
  else
    run_state_timer_.stop();
  update_run_state();
}

void Session::connection_lost() { assembler_.finish(); }

}  // namespace g0lab::gui
