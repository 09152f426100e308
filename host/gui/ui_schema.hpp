// The G0lab controls a UI description may use: for each, the properties a
// document may set, the kind of literal each takes and its limits, and which
// controls it holds. This table is the fence around what a device can put in
// the host's window: the checker admits nothing it does not list, the host
// builds each control from its own component of the same name, and the
// linter's view of the module is written from it (write_lint_module), so
// what lints is what the host takes.
//
// A new control or property (a scope view, a measurement, a preset) is a new
// row here and a component in the view module; the kinds of values stay the
// ones below.
#pragma once

#include <QString>
#include <cstddef>
#include <string_view>
#include <vector>

namespace g0lab::gui::ui {

enum class ValueKind {
  Text,           // a string shown to people, as plain text
  Command,        // a command template: the device's command texts, %1..%9 its arguments' values
  Source,         // a readout's source: "$$P[0]".."$$P[2]" or "$$V" and a named value
  Integer,        // a whole number in [min, max]
  Real,           // a finite number in [min, max]
  Bool,           // true or false
  IntegerList,    // whole numbers, each in [min, max]
  RealList,       // finite numbers, each in [min, max]
  Options,        // [text, value] pairs: what people see, what goes into a command
  Reference,      // the id of another control, of one of `targets`
  ReferenceList,  // ids of other controls, each of one of `targets`
};

struct PropertyRule {
  std::string_view name;
  ValueKind kind;
  double min = 0;  // numbers, and each number of a list
  double max = 0;
  std::size_t min_items = 0;  // lists
  std::size_t max_items = 0;
  std::vector<std::string_view> targets = {};  // references: the controls they may name
};

struct ControlRule {
  std::string_view type;
  std::string_view summary;  // one line for people (the linter's module, refusals)
  std::vector<PropertyRule> properties;
  // The controls it holds, as its children in the document; none if empty.
  std::vector<std::string_view> child_types = {};
  std::string_view children_property = {};  // where the host's component takes them
  bool root = false;                        // the one control a document is made of
};

// How large a document may grow, whatever its bytes say.
struct Limits {
  static constexpr std::size_t kNodes = 160;       // controls in the whole document
  static constexpr std::size_t kDepth = 4;         // Instrument, Tab, Group, control
  static constexpr std::size_t kChildren = 40;     // children of one control
  static constexpr std::size_t kListItems = 32;    // items of one list
  static constexpr std::size_t kTextLength = 240;  // characters of one string
  static constexpr std::size_t kIdLength = 32;     // characters of one id
};

// The device's receive buffer: a command text, its ";" included, is at most
// this long (the device drops a longer one).
std::size_t max_command_length();

const std::vector<ControlRule>& controls();
const ControlRule* find_control(QStringView type);
const PropertyRule* find_property(const ControlRule& control, QStringView name);

// The G0lab module as the linter sees it: a qmldir and one QML file per
// control, declaring exactly the properties above with their QML types.
// Returns false (with `error`) if the folder cannot be written.
bool write_lint_module(const QString& folder, QString& error);

}  // namespace g0lab::gui::ui
