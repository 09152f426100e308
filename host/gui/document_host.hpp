// Puts the device's UI description into the host's window. The document is
// read as data (ui_document.hpp) and never handed to the engine: the host
// builds the controls it names from its own components (the G0labView
// module), fills in their properties from the document's literal values and
// wires the references between them, under an item of the window. A document
// that is refused shows nothing of itself: errors() names the line, the
// control and why.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <vector>

#include "host/gui/ui_document.hpp"

namespace g0lab::gui {

class DocumentHost : public QObject {
  Q_OBJECT
 public:
  DocumentHost(QQmlEngine& engine, QQuickItem* area, QObject* parent = nullptr);
  ~DocumentHost() override;

  // Replaces the shown document. Returns false with errors() when it is
  // refused (the old one is gone then too).
  bool load(const QByteArray& document);
  QString errors() const { return errors_; }
  // Sets the controls of the shown document to the values a command text
  // holds, where the template of a control that sends matches it (a
  // Button's "a,s,%1,%2*%3,..." with the text sent from elsewhere, such as
  // remembered settings; a Switch's on or off command; a Choice's or
  // Number's own): the document then shows what the device runs with.
  // Returns the index of the tab that control is on, or -1 if none matched.
  int reflect(const QString& command);
  // What each Button that sends its controls' values would send now.
  QStringList button_commands() const;

  // What a tab of the shown document shows: a plot of captures, the
  // voltmeter's readings ("$$P" sources), the named values ("$$V").
  struct TabContent {
    QString title;
    bool plot = false;
    bool voltmeter = false;
    bool named_values = false;
  };
  const std::vector<TabContent>& tabs() const { return tabs_; }
  // cppcheck-suppress CastIntegerToAddressAtReturn ; QPointer converts to the
  // pointer it guards (null once the item is gone), no integer involved.
  QQuickItem* root() const { return root_; }

 Q_SIGNALS:
  void loaded(bool ok, const QString& errors);

 private:
  struct Made {
    const ui::Control* control;
    QObject* object;
    QQmlComponent* component;  // one for each: a component makes one object at a time
    int tab;                   // the index of the tab it is on (-1: the Instrument)
  };
  // A control that sends a command: a template of its arguments' values (a
  // Button's `args`, a Choice's or Number's own value), or a Switch's pair.
  struct Sender {
    QString templ;
    QString templ_off;  // a Switch's command when switched off
    std::vector<QPointer<QObject>> args;
    QPointer<QObject> control;
    int tab = -1;
    bool button = false;  // a Button with arguments
  };

  void clear();
  QQmlComponent* component(const ui::ControlRule& rule, QObject* owner, QString& error);
  QObject* make(const ui::Control& control, std::vector<Made>& made, QObject* owner, int tab,
                QString& error);
  bool wire(const std::vector<Made>& made, QString& error);

  QQmlEngine& engine_;
  QPointer<QQuickItem> area_;
  QQmlContext* context_;  // owned by this
  QPointer<QQuickItem> root_;
  std::vector<Sender> senders_;
  std::vector<TabContent> tabs_;
  QString errors_;
};

}  // namespace g0lab::gui
