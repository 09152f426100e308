#include "host/gui/document_host.hpp"

#include <QHash>
#include <QJSValue>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQmlProperty>
#include <QRegularExpression>

#include "host/gui/command_template.hpp"

namespace g0lab::gui {
namespace {

using ui::ValueKind;

QString latin(std::string_view s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

// A literal of the document as the component's property takes it.
QVariant to_variant(const ui::PropertyRule& rule, const ui::Value& v) {
  switch (rule.kind) {
    case ValueKind::Text:
    case ValueKind::Command:
    case ValueKind::Source: return v.string;
    case ValueKind::Integer: return static_cast<int>(v.number);
    case ValueKind::Real: return v.number;
    case ValueKind::Bool: return v.boolean;
    case ValueKind::IntegerList: {
      QVariantList l;
      for (const auto& item : v.items) l << static_cast<int>(item.number);
      return l;
    }
    case ValueKind::RealList: {
      QList<qreal> l;
      for (const auto& item : v.items) l << item.number;
      return QVariant::fromValue(l);
    }
    case ValueKind::Options: {
      QVariantList l;
      for (const auto& pair : v.items)
        l << QVariant(QVariantList{pair.items[0].string, pair.items[1].string});
      return l;
    }
    case ValueKind::Reference:
    case ValueKind::ReferenceList: break;
  }
  return {};
}

// Sets a property of a control being made, in place of the value its
// component starts it with (a binding there would be evaluated when the
// control completes, and overwrite it).
bool write(QObject* object, std::string_view name, const QVariant& value) {
  QQmlProperty property(object, latin(name));
  return property.isValid() && property.isWritable() && property.write(value);
}

// Whether a control can show the text it had in a command: one of a
// Choice's option values, "0" or "1" for a Check, a whole number for a
// Number.
bool shows(const QObject* control, const QString& value) {
  const QVariant options = control->property("options");
  if (options.isValid()) {
    for (const QVariant& option : options.toList())
      if (option.toList().value(1).toString() == value) return true;
    return false;
  }
  if (control->property("checked").isValid()) return value == "0" || value == "1";
  bool whole = false;
  static_cast<void>(value.toInt(&whole));  // only whether it is a whole number
  return whole && control->property("value").isValid();
}

// One control to the text it had in the command (one it shows).
void set_control(QObject* control, const QString& value) {
  const QVariant options = control->property("options");
  if (options.isValid()) {
    const QVariantList list = options.toList();
    for (int i = 0; i < list.size(); ++i)
      if (list[i].toList().value(1).toString() == value) control->setProperty("currentIndex", i);
    return;
  }
  if (control->property("checked").isValid()) {
    control->setProperty("checked", value == "1");
    return;
  }
  control->setProperty("value", value.toInt());
}

}  // namespace

DocumentHost::DocumentHost(QQmlEngine& engine, QQuickItem* area, QObject* parent)
    : QObject(parent), engine_(engine), area_(area), context_(new QQmlContext(&engine, this)) {}

DocumentHost::~DocumentHost() { clear(); }

void DocumentHost::clear() {
  senders_.clear();
  tabs_.clear();
  if (root_) root_->deleteLater();
  root_ = nullptr;
}

QQmlComponent* DocumentHost::component(const ui::ControlRule& rule, QObject* owner,
                                       QString& error) {
  // The address comes from the host's table, never from the document; the
  // engine compiles each component once and keeps it.
  auto* c = new QQmlComponent(&engine_, QUrl("qrc:/qt/qml/G0labView/" + latin(rule.type) + ".qml"),
                              QQmlComponent::PreferSynchronous, owner);
  if (!c->isReady()) {
    error = "the host's " + latin(rule.type) + " did not load: " + c->errorString();
    return nullptr;
  }
  return c;
}

// The control and everything inside it, begun but not completed: the
// references between controls are wired once all of them exist.
QObject* DocumentHost::make(const ui::Control& control, std::vector<Made>& made, QObject* owner,
                            int tab, QString& error) {
  QQmlComponent* c = component(*control.rule, owner, error);
  if (!c) return nullptr;
  QObject* object = c->beginCreate(context_);
  if (!object) {
    error = "the host's " + latin(control.rule->type) + " could not be made: " + c->errorString();
    return nullptr;
  }
  QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
  made.push_back({&control, object, c, tab});
  for (const ui::Property& p : control.properties) {
    if (p.rule->kind == ValueKind::Reference || p.rule->kind == ValueKind::ReferenceList) continue;
    QVariant value = to_variant(*p.rule, p.value);
    // A list for a `var` property goes in as a script array, as QML itself
    // would assign one.
    const int index = object->metaObject()->indexOfProperty(p.rule->name.data());
    if (index >= 0 && value.metaType() == QMetaType::fromType<QVariantList>() &&
        object->metaObject()->property(index).metaType() == QMetaType::fromType<QVariant>())
      value = QVariant::fromValue(engine_.toScriptValue(value.toList()));
    if (!write(object, p.rule->name, value)) {
      error = "the host's " + latin(control.rule->type) + " takes no '" + latin(p.rule->name) + "'";
      return nullptr;
    }
  }
  for (std::size_t i = 0; i < control.children.size(); ++i) {
    const ui::Control& child = control.children[i];
    // The root's children are the tabs: each of their controls is on that tab.
    QObject* made_child =
        make(child, made, owner, control.rule->root ? static_cast<int>(i) : tab, error);
    if (!made_child) return nullptr;
    QQmlListReference(object, control.rule->children_property.data()).append(made_child);
  }
  return object;
}

bool DocumentHost::wire(const std::vector<Made>& made, QString& error) {
  QHash<QString, QObject*> by_id;
  for (const Made& m : made)
    if (!m.control->id.isEmpty()) by_id.insert(m.control->id, m.object);
  for (const Made& m : made) {
    for (const ui::Property& p : m.control->properties) {
      const char* name = p.rule->name.data();
      if (p.rule->kind == ValueKind::Reference) {
        if (!write(m.object, p.rule->name, QVariant::fromValue(by_id.value(p.value.string)))) {
          error = "the host's " + latin(m.control->rule->type) + " takes no '" + name + "'";
          return false;
        }
      } else if (p.rule->kind == ValueKind::ReferenceList) {
        QQmlListReference list(m.object, name);
        for (const ui::Value& id : p.value.items) list.append(by_id.value(id.string));
      }
    }
    const ui::Value* send = m.control->value("send");
    const ui::Value* args = m.control->value("args");
    const ui::Value* on = m.control->value("sendOn");
    const ui::Value* off = m.control->value("sendOff");
    Sender s;
    s.control = m.object;
    s.tab = m.tab;
    if (send && args) {
      s.templ = send->string;
      s.button = true;
      for (const ui::Value& id : args->items) s.args.emplace_back(by_id.value(id.string));
    } else if (send) {
      s.templ = send->string;
      // A Choice's or Number's own value is its %1; a Button's text is fixed.
      if (m.control->rule->type != "Button") s.args.emplace_back(m.object);
    } else if (on || off) {
      s.templ = on ? on->string : QString();
      s.templ_off = off ? off->string : QString();
    } else {
      continue;
    }
    senders_.push_back(std::move(s));
  }
  return true;
}

bool DocumentHost::load(const QByteArray& bytes) {
  clear();
  errors_.clear();
  const ui::Document document = ui::read_document(bytes);
  if (document.refusal) {
    errors_ = "refused the device's UI description: " + document.refusal->text();
    Q_EMIT loaded(false, errors_);
    return false;
  }
  std::vector<Made> made;
  QString error;
  QObject components;  // owns the components until the controls are complete
  make(document.root, made, &components, -1, error);
  if (error.isEmpty()) wire(made, error);
  // Children complete before the controls that hold them, which place them.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    it->component->completeCreate();
    if (it + 1 != made.rend()) it->object->setParent(made.front().object);
  }
  auto* item = made.empty() ? nullptr : qobject_cast<QQuickItem*>(made.front().object);
  if (!error.isEmpty() || !item) {
    if (!made.empty()) delete made.front().object;
    senders_.clear();
    errors_ = error.isEmpty() ? QString("the host's Instrument is not a visual element") : error;
    Q_EMIT loaded(false, errors_);
    return false;
  }
  for (const ui::Control& tab : document.root.children)
    tabs_.push_back({tab.value("title") ? tab.value("title")->string : QString()});
  for (const Made& m : made) {
    if (m.tab < 0 || m.tab >= static_cast<int>(tabs_.size())) continue;
    TabContent& t = tabs_[static_cast<std::size_t>(m.tab)];
    t.plot = t.plot || m.control->rule->type == "Plot";
    if (const ui::Value* source = m.control->value("source")) {
      t.voltmeter = t.voltmeter || source->string.startsWith("$$P");
      t.named_values = t.named_values || source->string.startsWith("$$V");
    }
  }
  root_ = item;
  item->setParentItem(area_);
  QQmlProperty(item, "anchors.fill").write(QVariant::fromValue(area_.data()));
  Q_EMIT loaded(true, QString());
  return true;
}

int DocumentHost::reflect(const QString& command) {
  int tab = -1;
  for (const Sender& sender : senders_) {
    if (!sender.templ_off.isEmpty() || (sender.args.empty() && !sender.templ.contains('%'))) {
      // A Switch, or a control whose command has no values: the text itself.
      const bool on = !sender.templ.isEmpty() && command == sender.templ;
      const bool off = !sender.templ_off.isEmpty() && command == sender.templ_off;
      if (!on && !off) continue;
      // A Switch shows which of its two it sent; a Button has no state.
      if (sender.control && !sender.templ_off.isEmpty()) sender.control->setProperty("checked", on);
      if (tab < 0) tab = sender.tab;
      continue;
    }
    const QString& templ = sender.templ;
    // The template as a pattern: its text literally, each %n a field; fields
    // side by side (a command's tail of flags) are one character each.
    static const QRegularExpression placeholder("%([1-9])");
    std::vector<QRegularExpressionMatch> fields;
    for (auto it = placeholder.globalMatch(templ); it.hasNext();) fields.push_back(it.next());
    QString pattern = "^";
    std::vector<int> order;
    qsizetype at = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& m = fields[i];
      const bool after_field = i > 0 && fields[i - 1].capturedEnd() == m.capturedStart();
      const bool before_field =
          i + 1 < fields.size() && fields[i + 1].capturedStart() == m.capturedEnd();
      pattern += QRegularExpression::escape(templ.mid(at, m.capturedStart() - at));
      pattern += after_field || before_field ? "(.)" : "(.*?)";
      order.push_back(m.captured(1).toInt());
      at = m.capturedEnd();
    }
    pattern += QRegularExpression::escape(templ.mid(at)) + "$";
    const auto match = QRegularExpression(pattern).match(command);
    if (!match.hasMatch()) continue;
    bool all_shown = true;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto arg = static_cast<std::size_t>(order[i] - 1);
      if (arg < sender.args.size() && sender.args[arg])
        all_shown = all_shown && shows(sender.args[arg], match.captured(static_cast<int>(i) + 1));
    }
    if (!all_shown) continue;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto arg = static_cast<std::size_t>(order[i] - 1);
      if (arg < sender.args.size() && sender.args[arg])
        set_control(sender.args[arg], match.captured(static_cast<int>(i) + 1));
    }
    if (tab < 0) tab = sender.tab;
  }
  return tab;
}

QStringList DocumentHost::button_commands() const {
  QStringList out;
  for (const Sender& sender : senders_) {
    if (!sender.button) continue;
    QStringList values;
    for (const auto& arg : sender.args)
      values << (arg ? arg->property("valueText").toString() : QString());
    out << ui::expand_template(sender.templ, values);
  }
  return out;
}

}  // namespace g0lab::gui
