// A control's command: a template of the device's own command texts, %1..%9
// standing for the values of the controls it names. Expanded in one pass,
// so a value is never read as a template itself.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace g0lab::gui::ui {

// `templ` with each %n replaced by values[n - 1] (by nothing where there is
// no such value).
QString expand_template(const QString& templ, const QStringList& values);

// The highest n of the %n in `templ`, 0 if none; a "%" not followed by 1..9
// is no placeholder (and the template is refused by check_template_text).
int highest_placeholder(const QString& templ);

// Why `templ` cannot be a template, or nothing: printable ASCII only, and
// every "%" starts a placeholder %1..%9.
std::optional<QString> check_template_text(const QString& templ);

// Why `text` is not one of the device's command texts, or nothing: printable
// ASCII, one ";" and that at its end, within the device's receive buffer, of
// a form the device knows and with values it can take.
std::optional<QString> check_command_text(const QString& text);

}  // namespace g0lab::gui::ui
