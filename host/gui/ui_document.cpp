/*
 * Turns the bytes of a UI description into a checked tree of controls, or into one refusal with
 * its line. The bytes are first held to plain ASCII, then the Reader parses them as QML and copies
 * controls and literal values out of the syntax tree, without running anything. The Checker then
 * walks the finished tree to test values, references and commands against the control rules. Both
 * stages stop at the first fault by throwing Refused, which read_document() turns into the
 * document's refusal.
 */
#include "host/gui/ui_document.hpp"

#include <private/qqmljsast_p.h>
#include <private/qqmljsengine_p.h>
#include <private/qqmljslexer_p.h>
#include <private/qqmljsparser_p.h>

#include <QHash>
#include <cmath>

#include "host/gui/command_template.hpp"
#include "host/lib/named_values.hpp"

namespace g0lab::gui::ui {
namespace {

namespace AST = QQmlJS::AST;

QString latin(std::string_view s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

QString joined(const std::vector<std::string_view>& names) {
  QStringList l;
  for (auto n : names) l << latin(n);
  return l.join(", ");
}

// Thrown inside the reader, caught once by read_document: the first refusal
// ends the reading.
struct Refused {
  Refusal refusal;
};

// Never returns, so the code after a failed test may rely on the test having passed, such as a
// pointer not being null.
[[noreturn]] void refuse(int line, const QString& object, const QString& message) {
  throw Refused{Refusal{line, object, message}};
}

int line_of(const AST::Node* node) { return int(node->firstSourceLocation().startLine); }

// ----------------------------------------------------------------- syntax
// The parse tree to controls and literal values; everything else refused.
class Reader {
 public:
  // Keeps a reference: the text must outlive the reader.
  explicit Reader(const QString& code) : code_(code) {}

  Control read() {
    // The syntax tree lives in the engine's memory, so the engine must last for the whole walk.
    // The controls take copies of their strings and can outlive it.
    QQmlJS::Engine engine;
    QQmlJS::Lexer lexer(&engine);
    // Lines count from 1, and the flag selects QML rather than plain JavaScript.
    lexer.setCode(code_, 1, true);
    QQmlJS::Parser parser(&engine);
    if (!parser.parse()) {
      // Only the first message is reported, as later ones often follow from it.
      const auto messages = parser.diagnosticMessages();
      const int line = messages.isEmpty() ? 1 : int(messages.first().loc.startLine);
      const QString why = messages.isEmpty() ? QString() : messages.first().message;
      refuse(line, {}, "not QML: " + (why.isEmpty() ? QString("it does not parse") : why));
    }
    AST::UiProgram* program = parser.ast();
    bool g0lab = false;
    for (auto* h = program->headers; h; h = h->next) {
      if (auto* pragma = AST::cast<AST::UiPragma*>(h->headerItem))
        refuse(line_of(pragma), {}, "a pragma: a UI description has none");
      auto* import = AST::cast<AST::UiImport*>(h->headerItem);
      if (!import) continue;
      // An import of a file or directory has no URI, only a file name, so its URI stays empty and
      // it is refused below with that name quoted.
      const QString uri = import->importUri ? qualified(import->importUri) : QString();
      if (uri != "G0lab" || !import->importId.isEmpty())
        refuse(line_of(import), {},
               "import of " + (uri.isEmpty() ? "\"" + import->fileName.toString() + "\"" : uri) +
                   (uri == "G0lab" ? " under another name" : QString()) +
                   ": a UI description imports G0lab and nothing else");
      g0lab = true;
    }
    if (!g0lab) refuse(1, {}, "no \"import G0lab\": a UI description is made of G0lab controls");
    // Exactly one top-level object: an empty description and a second object are both refused.
    // That the object is an Instrument is for the Checker to test.
    if (!program->members || program->members->next)
      refuse(1, {}, "a UI description is one Instrument");
    auto* root = AST::cast<AST::UiObjectDefinition*>(program->members->member);
    if (!root) refuse(line_of(program->members->member), {}, "a UI description is one Instrument");
    // The root counts as depth 1, so the depth limit includes it.
    return control(root, 1);
  }

 private:
  // Joins the parts with dots: the parts "anchors" and "fill" become "anchors.fill".
  static QString qualified(const AST::UiQualifiedId* id) {
    QString s;
    for (; id; id = id->next) s += (s.isEmpty() ? "" : ".") + id->name.toString();
    return s;
  }

  // Quotes the source between a node's first and last token for a message. Runs of white space,
  // line breaks included, become one space, and a text over 40 characters is cut to 37 and an
  // ellipsis.
  QString source_of(const AST::Node* node) const {
    const auto first = node->firstSourceLocation();
    const auto last = node->lastSourceLocation();
    QString s = code_.mid(first.offset, last.offset + last.length - first.offset).simplified();
    if (s.size() > 40) s = s.left(37) + "...";
    return s;
  }

  // Reads one object and, through member(), everything below it. The type, depth and count are
  // tested before any member is read, so an unknown or too deeply nested object stops the walk at
  // once.
  Control control(AST::UiObjectDefinition* def, std::size_t depth) {
    const int line = line_of(def);
    const QString type = qualified(def->qualifiedTypeNameId);
    Control c;
    c.line = line;
    c.rule = find_control(type);
    if (!c.rule) {
      QStringList known;
      for (const auto& s : controls()) known << latin(s.type);
      refuse(line, type, "not one of G0lab's instrument controls (" + known.join(", ") + ")");
    }
    if (depth > Limits::kDepth)
      refuse(line, type, QString("nested deeper than %1 controls").arg(Limits::kDepth));
    // Counted over the whole description, not for each parent.
    if (++nodes_ > Limits::kNodes)
      refuse(line, type, QString("more than %1 controls in the description").arg(Limits::kNodes));
    for (auto* m = def->initializer ? def->initializer->members : nullptr; m; m = m->next)
      member(c, type, m->member, depth);
    return c;
  }

  // Sorts a member into a child control, a property with a script value, or a refusal.
  void member(Control& c, const QString& name, AST::UiObjectMember* member, std::size_t depth) {
    const int line = line_of(member);
    // The id appears in a message only if it was read already; a fault written above the id line
    // names the type alone.
    const QString object = c.id.isEmpty() ? name : name + " '" + c.id + "'";
    if (auto* child = AST::cast<AST::UiObjectDefinition*>(member)) {
      // Tested before the child is read, so a child over the limit is never descended into.
      if (c.children.size() >= Limits::kChildren)
        refuse(line, object, QString("holds more than %1 controls").arg(Limits::kChildren));
      c.children.push_back(control(child, depth + 1));
      return;
    }
    if (auto* binding = AST::cast<AST::UiScriptBinding*>(member)) {
      script_binding(c, object, binding);
      return;
    }
    QString what = "something other than a property and its value";
    // The kind only chooses the wording: whatever reaches this point is refused.
    switch (member->kind) {
      case AST::Node::Kind_UiPublicMember:
        what = "a declaration of its own property or signal";
        break;
      case AST::Node::Kind_UiSourceElement: what = "a function or script"; break;
      case AST::Node::Kind_UiObjectBinding: what = "an object as a property's value"; break;
      case AST::Node::Kind_UiArrayBinding: what = "a list of objects as a property's value"; break;
      case AST::Node::Kind_UiInlineComponent: what = "an inline component"; break;
      case AST::Node::Kind_UiEnumDeclaration: what = "an enumeration"; break;
      default: break;
    }
    refuse(line, object,
           what + " (" + source_of(member) +
               "): a UI description holds controls "
               "and literal values only");
  }

  void script_binding(Control& c, const QString& object, AST::UiScriptBinding* binding) {
    const int line = line_of(binding);
    const QString property = qualified(binding->qualifiedId);
    // Null for a block in braces or another statement, which is refused below, after the handler
    // test has had the chance to give the clearer message.
    auto* statement = AST::cast<AST::ExpressionStatement*>(binding->statement);
    // Each part of a dotted name is tested, so "Component.onCompleted" is caught by its second
    // part. The capital after "on" matters: "onClicked" is a handler, while "once" goes on to the
    // property lookup.
    for (auto* part = binding->qualifiedId; part; part = part->next) {
      const QStringView n = part->name;
      if (n.size() > 2 && n.startsWith(u"on") && n[2].isUpper())
        refuse(line, object, "a signal handler (" + property + "): a UI description holds no code");
    }
    if (!statement)
      refuse(line, object, "a script block for '" + property + "': a UI description holds no code");
    // The id is handled ahead of the property rules and kept in the control itself, not among its
    // properties.
    if (property == "id") {
      auto* id = AST::cast<AST::IdentifierExpression*>(statement->expression);
      if (!id) refuse(line, object, "an id must be a plain name");
      const QString name = id->name.toString();
      if (name.size() > qsizetype(Limits::kIdLength))
        refuse(line, object, QString("an id longer than %1 characters").arg(Limits::kIdLength));
      if (!c.id.isEmpty()) refuse(line, object, "two ids");
      c.id = name;
      return;
    }
    if (property.contains('.'))
      refuse(line, object,
             "'" + property + "' sets a property of something else; a control sets its own");
    // The control's own rule decides which properties exist; the message lists them for the
    // writer.
    const PropertyRule* rule = find_property(*c.rule, property);
    if (!rule) {
      QStringList known;
      for (const auto& p : c.rule->properties) known << latin(p.name);
      refuse(line, object, "has no property '" + property + "' (it has " + known.join(", ") + ")");
    }
    // The rule pointer identifies the property, so an equal pointer means a second setting.
    // Without this test value() would quietly return the first.
    for (const Property& p : c.properties)
      if (p.rule == rule) refuse(line, object, "'" + property + "' set twice");
    c.properties.push_back({rule, literal(statement->expression, object, property, 0)});
  }

  // Copies a literal into a Value and refuses everything else, so an expression is never
  // evaluated. Whether the literal suits its property is left to the Checker.
  Value literal(AST::ExpressionNode* e, const QString& object, const QString& property,
                int list_depth) {
    Value v;
    v.line = line_of(e);
    if (auto* s = AST::cast<AST::StringLiteral*>(e)) {
      v.type = Value::Type::String;
      v.string = s->value.toString();
      if (v.string.size() > qsizetype(Limits::kTextLength))
        refuse(v.line, object,
               QString("'%1' holds a text longer than %2 characters")
                   .arg(property)
                   .arg(Limits::kTextLength));
      return v;
    }
    if (auto* n = AST::cast<AST::NumericLiteral*>(e)) {
      v.type = Value::Type::Number;
      v.number = n->value;
      return v;
    }
    // The parser sees -5 as a minus applied to 5, so this one form is folded into a number. A
    // minus before anything but a numeric literal falls through to the refusal.
    if (auto* minus = AST::cast<AST::UnaryMinusExpression*>(e)) {
      if (auto* n = AST::cast<AST::NumericLiteral*>(minus->expression)) {
        v.type = Value::Type::Number;
        v.number = -n->value;
        return v;
      }
    }
    if (e->kind == AST::Node::Kind_TrueLiteral || e->kind == AST::Node::Kind_FalseLiteral) {
      v.type = Value::Type::Bool;
      v.boolean = e->kind == AST::Node::Kind_TrueLiteral;
      return v;
    }
    // A bare name is taken as a reference to a control's id. It is not looked up here, because the
    // control it names may stand further down.
    if (auto* id = AST::cast<AST::IdentifierExpression*>(e)) {
      v.type = Value::Type::Id;
      v.string = id->name.toString();
      return v;
    }
    // Lists may nest once, as the [text, value] pairs of options need: the outer list has depth 0
    // and a pair depth 1. A list inside a pair would have depth 2 and is refused as an expression.
    if (auto* list = AST::cast<AST::ArrayPattern*>(e); list && list_depth < 2) {
      v.type = Value::Type::List;
      for (auto* it = list->elements; it; it = it->next) {
        // [1,,2] has a gap and [...x] a spread; neither gives one literal for each place.
        if (it->elision || !it->element || !it->element->initializer ||
            it->element->type != AST::PatternElement::Literal)
          refuse(v.line, object, "'" + property + "' holds a list with a gap or a spread");
        if (v.items.size() >= Limits::kListItems)
          refuse(v.line, object,
                 QString("'%1' holds a list of more than %2 items")
                     .arg(property)
                     .arg(Limits::kListItems));
        v.items.push_back(literal(it->element->initializer, object, property, list_depth + 1));
      }
      return v;
    }
    refuse(v.line, object,
           "'" + property + "' is given an expression (" + source_of(e) +
               "), not a literal value: a UI description holds no code");
  }

  const QString& code_;
  std::size_t nodes_ = 0;
};

// ----------------------------------------------------------------- meaning
// Each value against its property's kind and limits, the ids and the
// references between controls, and the commands the controls send.
class Checker {
 public:
  // The ids of the whole tree are collected before any control is checked, so a reference may name
  // a control that comes later.
  void check(const Control& root) {
    if (!root.rule->root) refuse(root.line, root.name(), "a UI description is one Instrument");
    collect_ids(root);
    check_control(root);
  }

 private:
  void collect_ids(const Control& c) {
    if (!c.id.isEmpty()) {
      if (ids_.contains(c.id)) refuse(c.line, c.name(), "an id used twice");
      // Keeps a bare name from meaning both a type and a control.
      if (find_control(c.id)) refuse(c.line, c.name(), "an id that is the name of a control");
      // Stores the address of the control in the tree, which must therefore not be moved or
      // changed while the checker is in use.
      ids_.insert(c.id, &c);
    }
    for (const Control& child : c.children) collect_ids(child);
  }

  // Checks that each child may stand in this control, then the child with its whole subtree, and
  // only then the control's own properties.
  void check_control(const Control& c) {
    for (const Control& child : c.children) {
      bool allowed = false;
      for (auto t : c.rule->child_types) allowed = allowed || child.rule->type == t;
      if (!allowed)
        refuse(
            child.line, child.name(),
            "cannot be inside " + latin(c.rule->type) +
                (c.rule->child_types.empty() ? QString(", which holds no controls")
                                             : " (it holds " + joined(c.rule->child_types) + ")"));
      check_control(child);
    }
    // The control's own values are checked before check_consistency(), which reads their numbers
    // and list items without testing the types again.
    for (const Property& p : c.properties) check_value(c, *p.rule, p.value);
    check_consistency(c);
  }

  // Tests one value against its rule's kind, range, list length or permitted targets. The helpers
  // do not return a result: fail() throws, so each line after one can assume that the test before
  // it held.
  void check_value(const Control& c, const PropertyRule& rule, const Value& v) {
    const QString what = "'" + latin(rule.name) + "'";
    auto fail = [&](const QString& message) { refuse(v.line, c.name(), what + " " + message); };
    auto number = [&](const Value& n, bool whole) {
      if (n.type != Value::Type::Number) fail(whole ? "takes whole numbers" : "takes numbers");
      // Finiteness is tested first, as a literal too large for a double becomes infinite. For
      // whole numbers 2.5 is refused because its floor is 2; the rule's limits themselves are
      // allowed.
      if (!std::isfinite(n.number) || (whole && n.number != std::floor(n.number)) ||
          n.number < rule.min || n.number > rule.max)
        fail(QString("takes %1 from %2 to %3, not %4")
                 .arg(whole ? "whole numbers" : "numbers")
                 .arg(rule.min, 0, 'g', 12)
                 .arg(rule.max, 0, 'g', 12)
                 .arg(n.number, 0, 'g', 17));
    };
    auto list = [&](const Value& l) {
      if (l.type != Value::Type::List) fail("takes a list");
      if (l.items.size() < rule.min_items || l.items.size() > rule.max_items)
        fail(rule.min_items == rule.max_items
                 ? QString("takes a list of %1 items").arg(rule.min_items)
                 : QString("takes a list of %1 to %2 items")
                       .arg(rule.min_items)
                       .arg(rule.max_items));
    };
    auto reference = [&](const Value& r) {
      if (r.type != Value::Type::Id) fail("takes the id of a control");
      // Gives null for an unknown id, which the next line refuses before the target is used.
      const Control* target = ids_.value(r.string);
      if (!target) fail("names '" + r.string + "', which is no control's id");
      bool allowed = false;
      for (auto t : rule.targets) allowed = allowed || target->rule->type == t;
      if (!allowed) fail("names " + target->name() + "; it takes " + joined(rule.targets));
    };
    switch (rule.kind) {
      case ValueKind::Text:
        if (v.type != Value::Type::String) fail("takes a text in quotes");
        break;
      case ValueKind::Command:
        if (v.type != Value::Type::String) fail("takes a command text in quotes");
        // Only the template's own text is judged here; what it expands to is tested in
        // check_commands(), once the control's other values are known to be sound.
        if (auto why = check_template_text(v.string)) fail("\"" + v.string + "\" " + *why);
        break;
      case ValueKind::Source: {
        if (v.type != Value::Type::String) fail("takes a source in quotes");
        bool known = v.string == "$$P[0]" || v.string == "$$P[1]" || v.string == "$$P[2]";
        QStringList names;
        // Inside this loop "rule" is a named value's rule and hides the property's. The names are
        // gathered for the message along the way.
        for (const auto& rule : host::named_value_rules()) {
          known = known || v.string == "$$V " + latin(rule.name);
          names << latin(rule.name);
        }
        if (!known) fail("takes \"$$P[0]\"..\"$$P[2]\" or \"$$V\" and one of " + names.join(", "));
        break;
      }
      case ValueKind::Integer: number(v, true); break;
      case ValueKind::Real: number(v, false); break;
      case ValueKind::Bool:
        if (v.type != Value::Type::Bool) fail("takes true or false");
        break;
      case ValueKind::IntegerList:
      case ValueKind::RealList:
        list(v);
        for (const Value& item : v.items) number(item, rule.kind == ValueKind::IntegerList);
        break;
      case ValueKind::Options:
        list(v);
        // Each pair is the text shown and the value sent, in that order.
        for (const Value& pair : v.items) {
          if (pair.type != Value::Type::List || pair.items.size() != 2 ||
              pair.items[0].type != Value::Type::String ||
              pair.items[1].type != Value::Type::String)
            fail("takes [text, value] pairs of strings");
          // The value must pass the template check and also hold no percent sign, so it cannot
          // bring a placeholder of its own into a command.
          if (auto why = check_template_text(pair.items[1].string);
              why || pair.items[1].string.contains('%'))
            fail("holds the value \"" + pair.items[1].string + "\", which " +
                 (why ? *why : QString("holds a \"%\"")));
        }
        break;
      case ValueKind::Reference: reference(v); break;
      case ValueKind::ReferenceList:
        list(v);
        for (const Value& item : v.items) reference(item);
        break;
    }
  }

  // What the properties of one control say together.
  void check_consistency(const Control& c) {
    const QString type = latin(c.rule->type);
    if (type == "Plot") {
      // Written as a negated "less than", so equal ends are refused too: a range from 2 to 2 would
      // have no height.
      if (const Value* range = c.value("range"))
        if (!(range->items[0].number < range->items[1].number))
          refuse(range->line, c.name(), "'range' must go from a lower to a higher voltage");
    }
    if (type == "Number") {
      // With maxByCount, the maximum is one of its numbers (the one for the
      // ticked checks), else max.
      const double low = number_or(c, "min", 0);
      double high = number_or(c, "max", 100);
      // The list replaces max entirely. Each entry must reach min, and the largest one bounds the
      // starting value: with min 1 and entries 10 and 5, a value of 8 is accepted.
      if (const Value* by_count = c.value("maxByCount")) {
        high = by_count->items.front().number;
        for (const Value& m : by_count->items) {
          if (m.number < low) refuse(by_count->line, c.name(), "'maxByCount' goes below 'min'");
          high = std::max(high, m.number);
        }
      }
      // A missing value counts as 0, so a Number with a min of 1 and no value is refused.
      const double value = number_or(c, "value", 0);
      if (low > high) refuse(c.line, c.name(), "'min' is above the maximum");
      if (value < low || value > high)
        refuse(c.line, c.name(), "'value' lies outside 'min' and the maximum");
    }
    check_commands(c);
  }

  // The fallbacks given by the callers must agree with the defaults in value_texts(), or the range
  // would be checked for other numbers than the commands.
  static double number_or(const Control& c, std::string_view name, double fallback) {
    const Value* v = c.value(name);
    return v ? v->number : fallback;
  }

  // Every command a control can send: of a form the device knows, with the
  // values the controls start with; within the receive buffer with the
  // longest values they can give; one command each.
  void check_commands(const Control& c) {
    const QString type = latin(c.rule->type);
    for (const Property& p : c.properties) {
      if (p.rule->kind != ValueKind::Command) continue;
      const QString& templ = p.value.string;
      // Entry n - 1 holds the texts that can replace placeholder n. A Button takes them from the
      // controls in its args, a Choice or Number from itself; another type has none, so a
      // placeholder in its command is refused.
      std::vector<QStringList> arguments;
      if (type == "Button") {
        if (const Value* args = c.value("args"))
          for (const Value& a : args->items)
            arguments.push_back(value_texts(*ids_.value(a.string)));
      } else if (type == "Choice" || type == "Number") {
        arguments.push_back(value_texts(c));
      }
      const int highest = highest_placeholder(templ);
      const QString what = "'" + latin(p.rule->name) + "' \"" + templ + "\" ";
      // Refused here because the expansion below would have no value for such a placeholder.
      if (highest > int(arguments.size()))
        refuse(p.value.line, c.name(),
               what + QString("uses %%1, but the control gives %2 value%3")
                          .arg(highest)
                          .arg(arguments.size())
                          .arg(arguments.size() == 1 ? "" : "s"));
      // A template that is a whole %n takes whole commands as values;
      // elsewhere a value is a part of one command.
      const bool whole = templ.size() == 2 && highest == 1;
      // For each placeholder, the text the control starts with and the longest it can give. For a
      // Number with value 5, min 0 and max 100 these are "5" and "100".
      QStringList first, longest;
      for (const QStringList& texts : arguments) {
        first << texts.value(0);
        QString l;
        for (const QString& t : texts) {
          if (t.size() > l.size()) l = t;
          // A semicolon in a value would end the command early and begin another.
          if (!whole && t.contains(';'))
            refuse(p.value.line, c.name(), what + "would send \"" + t + "\" inside a command");
        }
        longest << l;
      }
      // The command as sent with the starting values is tested in every case.
      std::vector<QString> texts = {expand_template(templ, first)};
      // Here placeholder 1 is the only one, so each of its texts makes a complete command. Other
      // templates are tested with their starting values, and with the longest ones for length
      // alone.
      if (whole || type == "Number")  // every value it can send: a few
        for (const QString& t : arguments[0]) texts.push_back(expand_template(templ, {t}));
      // Longest texts in all places at once give the longest command, so one expansion covers
      // every combination for the length test.
      const QString widest = expand_template(templ, longest);
      if (std::size_t(widest.size()) > max_command_length())
        refuse(p.value.line, c.name(),
               what + QString("can grow to %1 characters; the device takes at most %2")
                          .arg(widest.size())
                          .arg(max_command_length()));
      for (const QString& text : texts)
        if (auto why = check_command_text(text))
          refuse(p.value.line, c.name(), what + "gives \"" + text + "\", which " + *why);
    }
  }

  // Points into the tree given to check() and owns nothing.
  QHash<QString, const Control*> ids_;
};

}  // namespace

// Null means that the description did not set the property, and the caller supplies the default.
// The pointer leads into the control's own list and lasts only as long as that list is unchanged.
const Value* Control::value(std::string_view name) const {
  for (const Property& p : properties)
    if (p.rule->name == name) return &p.value;
  return nullptr;
}

// The question mark stands for a control without a rule, such as the empty root left after a
// refusal.
QString Control::name() const {
  const QString type = rule ? latin(rule->type) : QString("?");
  return id.isEmpty() ? type : type + " '" + id + "'";
}

QString Refusal::text() const {
  QString s = QString("line %1").arg(line);
  if (!object.isEmpty()) s += ", " + object;
  return s + ": " + message;
}

// Lists the texts a control can put into a command, with the starting one first for a Check and a
// Number, as check_commands() takes the first for its starting command. A Choice gives its values
// in the order of its options; other types give an empty list.
QStringList value_texts(const Control& c) {
  const QString type = latin(c.rule->type);
  QStringList texts;
  if (type == "Choice") {
    if (const Value* options = c.value("options"))
      for (const Value& pair : options->items) texts << pair.items[1].string;
  } else if (type == "Check") {
    const Value* checked = c.value("checked");
    // The present state comes first: a ticked Check gives "1" and then "0", an unticked or unset
    // one the reverse.
    texts << (checked && checked->boolean ? "1" : "0") << (checked && checked->boolean ? "0" : "1");
  } else if (type == "Number") {
    auto text = [](double v) { return QString::number(static_cast<long long>(v)); };
    const Value* value = c.value("value");
    const Value* low = c.value("min");
    const Value* high = c.value("max");
    // A Number is represented by its start and its limits, not by each number between them: value
    // 5 with no limits set gives "5", "0" and "100".
    texts << text(value ? value->number : 0) << text(low ? low->number : 0)
          << text(high ? high->number : 100);
    if (const Value* by_count = c.value("maxByCount"))
      for (const Value& m : by_count->items) texts << text(m.number);
  }
  return texts;
}

Document read_document(const QByteArray& bytes) {
  Document d;
  // ASCII text only: no control characters beyond line ends and tabs, nothing
  // above 127 (no encoding to guess, no look-alike characters).
  int line = 1;
  // A byte order mark fails at byte 0, since the index in the message counts from 0 while the line
  // counts from 1.
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\n') ++line;
    if (!(b == '\n' || b == '\r' || b == '\t' || (b >= 0x20 && b < 0x7F))) {
      d.refusal = Refusal{
          line,
          {},
          QString("byte %1 (0x%2) is not printable ASCII").arg(i).arg(b, 2, 16, QChar('0'))};
      return d;
    }
  }
  // One byte becomes one character, so the parser's offsets fit the text that messages quote from.
  const QString code = QString::fromLatin1(bytes);
  try {
    d.root = Reader(code).read();
    // Needs the complete tree, already in its final place in the document, because the checker
    // holds pointers into it.
    Checker().check(d.root);
  } catch (const Refused& r) {
    // A tree that failed its checks is thrown away, so a refused document holds an empty root and
    // not a partly checked one.
    d.root = Control{};
    d.refusal = r.refusal;
  }
  return d;
}

}  // namespace g0lab::gui::ui
