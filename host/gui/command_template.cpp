/*
 * Expands command templates and checks both the templates and the finished command texts. The
 * checks return the reason for a refusal, phrased to follow a subject the caller supplies, or
 * nothing.
 */
#include "host/gui/command_template.hpp"

#include "host/gui/ui_schema.hpp"
#include "host/lib/commands.hpp"

namespace g0lab::gui::ui {
namespace {

bool printable(QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; }
bool placeholder_digit(QChar c) { return c >= QChar('1') && c <= QChar('9'); }

}  // namespace

// Inserted values are not scanned again: "A%1,%2;" with the values "%2" and "5" gives "A%2,5;".
// Only one digit counts, so "%12" is the first value followed by a 2.
QString expand_template(const QString& templ, const QStringList& values) {
  QString out;
  for (qsizetype i = 0; i < templ.size(); ++i) {
    if (templ[i] == '%' && i + 1 < templ.size() && placeholder_digit(templ[i + 1])) {
      out += values.value(templ[i + 1].digitValue() - 1);
      ++i;
    } else {
      out += templ[i];
    }
  }
  return out;
}

int highest_placeholder(const QString& templ) {
  int highest = 0;
  for (qsizetype i = 0; i + 1 < templ.size(); ++i)
    if (templ[i] == '%' && placeholder_digit(templ[i + 1]))
      highest = std::max(highest, templ[i + 1].digitValue());
  return highest;
}

// A doubled "%" is no escape: "%%1" is refused at its first character, as are "%0" and a "%" at
// the end.
std::optional<QString> check_template_text(const QString& templ) {
  for (qsizetype i = 0; i < templ.size(); ++i) {
    if (!printable(templ[i])) return QString("holds a character that is not printable ASCII");
    if (templ[i] == '%' && (i + 1 >= templ.size() || !placeholder_digit(templ[i + 1])))
      return QString("has a \"%\" that is not one of %1..%9");
  }
  return std::nullopt;
}

std::optional<QString> check_command_text(const QString& text) {
  for (const QChar c : text)
    if (!printable(c)) return QString("holds a character that is not printable ASCII");
  if (!text.endsWith(';')) return QString("does not end with \";\"");
  // With the ending checked above, a count of one puts the only ";" last.
  if (text.count(';') != 1) return QString("holds more than one command");
  if (static_cast<std::size_t>(text.size()) > max_command_length())
    return QString("is %1 characters long; the device takes at most %2")
        .arg(text.size())
        .arg(max_command_length());
  const auto parsed = host::parse_command(text.toStdString());
  // One arg() call takes both texts, so a "%2" inside the field name is not replaced by the
  // message.
  if (parsed.refusal)
    return QString("is refused: %1: %2")
        .arg(QString::fromStdString(parsed.refusal->field),
             QString::fromStdString(parsed.refusal->message));
  if (!parsed.known) return QString("is not one of the device's commands");
  return std::nullopt;
}

}  // namespace g0lab::gui::ui
