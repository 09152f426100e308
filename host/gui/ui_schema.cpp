/*
 * Holds the table of controls that a UI description may use, looks up rows in it, and writes the
 * same table out as a QML module for the linter. The table is built on the first call of
 * controls(), and the lookups return pointers into it. write_lint_module() walks the same rows and
 * turns each into a small QML file, so a row changed here changes both the lookups and the
 * linter's view.
 */
#include "host/gui/ui_schema.hpp"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include "firmware/instrument_limits.hpp"

namespace g0lab::gui::ui {
namespace {

using K = ValueKind;

// Numbers a control may hold: the spin box behind a Number takes int.
constexpr double kIntLow = -1'000'000'000;
// Both ends fit a 32-bit int, and so does their distance of 2,000,000,000.
constexpr double kIntHigh = 1'000'000'000;
// Volts a plot may span: well beyond the converter's 0..3.3 V, and far from
// where a tick step is lost in the rounding of the values it is added to.
constexpr double kPlotVoltsLow = -100;
constexpr double kPlotVoltsHigh = 100;

// Only name and kind are set; the bounds, item counts and targets keep their zero or empty
// defaults, so the row itself puts no limit on a text's length.
PropertyRule text(std::string_view name) { return {name, K::Text}; }
PropertyRule command(std::string_view name) { return {name, K::Command}; }

// None of these has child types in the table, which ends the nesting. The vector must exist before
// make_controls() copies it, so controls() is not to be called while another file's globals are
// being initialised.
const std::vector<std::string_view> kLeafControls = {
    "Choice", "Number", "Check", "Button", "Readout", "Switch", "Note", "Trend", "Produces"};
const std::vector<std::string_view> kValueControls = {"Choice", "Number", "Check"};

std::vector<ControlRule> make_controls() {
  // A copy, because Group takes the plain leaf list. A Group therefore cannot hold a Group or a
  // Plot, and the deepest path is Instrument, Tab, Group, control: the four levels of
  // Limits::kDepth.
  std::vector<std::string_view> tab_children = kLeafControls;
  tab_children.insert(tab_children.begin(), {"Plot", "Group"});
  // Rows are filled by position, in the field order of ControlRule and PropertyRule. References
  // need four zeros to reach `targets`, and "range" reads as exactly 2 numbers, each in -100..100.
  // Names in child and target lists must match a row's type exactly.
  return {
      {"Instrument",
       "the whole description: a title and its tabs",
       {text("title")},
       {"Tab"},
       "tabs",
       true},
      {"Tab",
       "one tab: a plot on the left when it has one, the other controls in a column",
       {text("title")},
       tab_children,
       "items"},
      {"Group", "a titled frame around related controls", {text("title")}, kLeafControls, "items"},
      {"Plot",
       "the latest capture, with the trigger level of `levelControl`",
       {{"channels", K::Integer, 1, kMaxScopeChannels},
        {"samples", K::Integer, 1, kRingSamples},
        {"bits", K::Integer, 1, 16},
        {"range", K::RealList, kPlotVoltsLow, kPlotVoltsHigh, 2, 2},
        {"levelControl", K::Reference, 0, 0, 0, 0, {"Number"}}}},
      {"Choice",
       "one of several options, [text, value] pairs; `send` sends %1, the value picked",
       {text("label"), {"options", K::Options, 0, 0, 1, 16}, command("send")}},
      {"Number",
       "a whole number in [min, max], the maximum by how many `count` checks are ticked "
       "(`maxByCount`); `send` sends %1, the number",
       {text("label"),
        {"min", K::Integer, kIntLow, kIntHigh},
        {"max", K::Integer, kIntLow, kIntHigh},
        {"value", K::Integer, kIntLow, kIntHigh},
        {"maxByCount", K::IntegerList, kIntLow, kIntHigh, 1, kMaxScopeChannels},
        {"count", K::ReferenceList, 0, 0, 1, kMaxScopeChannels, {"Check"}},
        command("send")}},
      {"Check", "a tick box, \"1\" when ticked, else \"0\"", {text("label"), {"checked", K::Bool}}},
      {"Button",
       "sends `send`, %1..%9 the values of the controls in `args`",
       {text("label"), command("send"), {"args", K::ReferenceList, 0, 0, 1, 9, kValueControls}}},
      {"Readout",
       "a value the device reports, with its unit",
       {text("label"), {"source", K::Source}, text("unit")}},
      {"Switch",
       "an on/off switch that sends `sendOn` or `sendOff`",
       {text("label"), command("sendOn"), command("sendOff")}},
      {"Note", "a line of text for people", {text("text")}},
      {"Trend",
       "the last `minutes` of the readouts' values as a chart, exportable as CSV",
       {text("label"),
        {"readouts", K::ReferenceList, 0, 0, 1, kMaxScopeChannels, {"Readout"}},
        {"minutes", K::Integer, 1, 10}}},
      {"Produces",
       "what generator `generator` makes of the `frequency` and `duty` numbers (the exact "
       "frequency and duty its timer gives), with presets for them",
       {{"generator", K::Integer, 1, 2},
        {"frequency", K::Reference, 0, 0, 0, 0, {"Number"}},
        {"duty", K::Reference, 0, 0, 0, 0, {"Number"}}}},
  };
}

// With a single target the linter sees the exact type: `levelControl` becomes Number, `count`
// becomes list<Check>. `args` has three targets, so it falls back to list<QtObject>, the base of
// every generated type.
QString qml_type(const PropertyRule& p) {
  switch (p.kind) {
    case K::Text:
    case K::Command:
    case K::Source: return "string";
    case K::Integer: return "int";
    case K::Real: return "real";
    case K::Bool: return "bool";
    case K::IntegerList: return "list<int>";
    case K::RealList: return "list<real>";
    case K::Options: return "var";
    case K::Reference:
      return p.targets.size() == 1 ? QString::fromLatin1(p.targets[0].data(), p.targets[0].size())
                                   : QString("QtObject");
    case K::ReferenceList:
      return p.targets.size() == 1
                 ? "list<" + QString::fromLatin1(p.targets[0].data(), p.targets[0].size()) + ">"
                 : QString("list<QtObject>");
  }
  return "var";
}

// The length is passed because a string_view need not end in a null. Each byte becomes one
// character, so the table's texts must stay Latin-1.
QString latin(std::string_view s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

}  // namespace

std::size_t max_command_length() { return kRxBufferSize; }

const std::vector<ControlRule>& controls() {
  // Built once and never changed, so pointers to its rows stay valid while the program runs.
  static const std::vector<ControlRule> table = make_controls();
  return table;
}

// Compares exactly, case included, and gives null for an unknown type.
const ControlRule* find_control(QStringView type) {
  for (const ControlRule& c : controls())
    if (type == latin(c.type)) return &c;
  return nullptr;
}

// The result points into `control`, so pass a row of the table rather than a temporary copy.
const PropertyRule* find_property(const ControlRule& control, QStringView name) {
  for (const PropertyRule& p : control.properties)
    if (name == latin(p.name)) return &p;
  return nullptr;
}

// Stops at the first failure and leaves the files already written in place.
bool write_lint_module(const QString& folder, QString& error) {
  if (!QDir().mkpath(folder)) {
    error = "cannot make " + folder;
    return false;
  }
  auto write = [&](const QString& name, const QString& content) {
    QFile f(QDir(folder).filePath(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) ||
        f.write(content.toUtf8()) < 0) {
      error = "cannot write " + f.fileName();
      return false;
    }
    return true;
  };
  QString qmldir = "module G0lab\n";
  for (const ControlRule& c : controls()) {
    const QString type = latin(c.type);
    qmldir += type + " 1.0 " + type + ".qml\n";
    QString file;
    QTextStream out(&file);
    // The summary lands in a one-line QML comment, so it must not contain a line break.
    out << "// " << type << ": " << latin(c.summary) << ".\n"
        << "// Written from the host's table of controls (g0lab-ui-check --lint-module):\n"
        << "// what a UI description may set, for the linter. The host never runs it.\n"
        << "import QtQml\n\nQtObject {\n";
    for (const PropertyRule& p : c.properties)
      out << "    property " << qml_type(p) << " " << latin(p.name) << "\n";
    // A default property lets children be written directly inside the braces. Its type admits any
    // QtObject; the narrower child_types are not expressed here.
    if (!c.child_types.empty())
      out << "    default property list<QtObject> " << latin(c.children_property) << "\n";
    out << "}\n";
    // The stream buffers its output, so `file` is complete only after this.
    out.flush();
    if (!write(type + ".qml", file)) return false;
  }
  // Written last, so the index is replaced only after every type's file has gone through.
  return write("qmldir", qmldir);
}

}  // namespace g0lab::gui::ui
