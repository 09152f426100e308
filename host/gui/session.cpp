#include "host/gui/session.hpp"

#include <cmath>
#include <cstdlib>

#include "host/gui/command_template.hpp"
#include "host/gui/ui_schema.hpp"

namespace g0lab::gui {
namespace {

Session* g_current = nullptr;

}  // namespace

Session::Session(CommandSink* sink, QObject* parent) : QObject(parent), sink_(sink) {
  g_current = this;
}

Session::~Session() {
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
    applied_ = parsed.settings;
    if (frozen_) {
      frozen_ = false;
      Q_EMIT frozenChanged();
    }
  }
  dispatch(parsed.command);
}

void Session::dispatch(const host::Command& c) {
  sent_.push_back(c.text);
  if (c.setting != host::Setting::None) {
    std::erase_if(latest_, [&](const auto& entry) { return entry.first == c.setting; });
    latest_.emplace_back(c.setting, c.text);
  }
  if (sink_) sink_->send(c);
}

void Session::sendTemplate(const QString& templ, const QVariantList& args) {
  QStringList values;
  for (const QVariant& arg : args) {
    const QObject* o = arg.value<QObject*>();
    values << (o ? o->property("valueText").toString() : QString());
  }
  send(ui::expand_template(templ, values));
}

QString Session::readout(const QString& selector, int) const {
  if (selector.startsWith("$$P[") && selector.endsWith("]")) {
    bool ok = false;
    const int i = selector.mid(4, selector.size() - 5).toInt(&ok);
    if (!ok || i < 0 || i > 2) return "?";
    return have_voltmeter_ ? QString::number(voltmeter_[static_cast<std::size_t>(i)], 'f', 2)
                           : QString("-");
  }
  if (selector.startsWith("$$V ")) {
    const auto it = named_.find(selector.mid(4).toStdString());
    return it == named_.end() ? QString("-") : QString::fromStdString(it->second);
  }
  return "?";
}

bool Session::known_name(const std::string& name) {
  for (auto known : ui::known_named_values())
    if (name == known) return true;
  return false;
}

double Session::named(const std::string& name) const {
  const auto it = named_.find(name);
  return it == named_.end() ? std::nan("") : std::strtod(it->second.c_str(), nullptr);
}

void Session::run() {
  if (!applied_) return;
  auto s = *applied_;
  s.single = false;
  send(QString::fromStdString(host::settings_command(s).text));
}

void Session::stop() {
  frozen_ = true;
  Q_EMIT frozenChanged();
  if (!applied_ || applied_->single) return;
  // Single-shot settings quieten the line until the next run.
  auto s = *applied_;
  s.single = true;
  dispatch(host::settings_command(s));
  applied_ = s;
}

void Session::single() {
  if (!applied_) return;
  if (frozen_) {
    frozen_ = false;
    Q_EMIT frozenChanged();
  }
  if (!applied_->single) {
    auto s = *applied_;
    s.single = true;
    dispatch(host::settings_command(s));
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
        if (known_name(m.name)) {
          named_[m.name] = m.text;
          values = true;
        } else {
          ++unknown_named_values_;
        }
        break;
      case host::Message::Kind::VoltmeterReading:
        voltmeter_ = m.volts;
        have_voltmeter_ = true;
        values = true;
        break;
      case host::Message::Kind::UiDescription:
        Q_EMIT uiDescriptionArrived(QByteArray(reinterpret_cast<const char*>(m.raw.data()),
                                               static_cast<qsizetype>(m.raw.size())));
        break;
      default: break;
    }
    auto c = assembler_.add(m);
    if (!c || frozen_) continue;
    if (applied_ && c->matches(*applied_)) c->settings = applied_;
    capture_ = std::move(c);
    ++captures_;
    Q_EMIT captureChanged();
  }
  if (values) {
    ++revision_;
    Q_EMIT valuesChanged();
  }
}

void Session::connection_lost() { assembler_.finish(); }

}  // namespace g0lab::gui
