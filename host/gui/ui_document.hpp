// The device's UI description read as data: QML syntax, parsed by Qt's own
// QML parser, but never handed to an engine. What comes out is a tree of
// G0lab controls (ui_schema.hpp) with literal values only: strings,
// numbers, booleans, lists of those, and the ids of other controls. Anything
// else (another import, a type or property the table does not list, an
// expression, binding, function, signal handler or script, a tree beyond the
// limits, a command the device does not know) refuses the whole document,
// naming the control and the line.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "host/gui/ui_schema.hpp"

namespace g0lab::gui::ui {

struct Value {
  enum class Type { String, Number, Bool, Id, List };
  Type type = Type::String;
  QString string;  // a String's text, an Id's name
  double number = 0;
  bool boolean = false;
  std::vector<Value> items;  // a List's
  int line = 0;
};

struct Property {
  const PropertyRule* rule = nullptr;
  Value value;
};

struct Control {
  const ControlRule* rule = nullptr;
  QString id;  // empty if it has none
  int line = 0;
  std::vector<Property> properties;  // in document order
  std::vector<Control> children;

  const Value* value(std::string_view name) const;
  // "Button" or "Number 'level'", for messages.
  QString name() const;
};

struct Refusal {
  int line = 0;
  QString object;  // the control it concerns ("Button", "Number 'rate'"); may be empty
  QString message;
  // "line 12, Button: ..." for the status line.
  QString text() const;
};

struct Document {
  Control root;
  std::optional<Refusal> refusal;  // set: nothing of the document is to be used
};

// Reads and checks a document (the bytes between "$$Q" and the padding).
Document read_document(const QByteArray& bytes);

// What a value control contributes to a command: the texts it can give for
// %n (a Choice its option values, a Number its limits and value, a Check "0"
// and "1"), the first being the one it starts with.
QStringList value_texts(const Control& control);

}  // namespace g0lab::gui::ui
