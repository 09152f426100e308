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
  // holds, where a Button's template matches it ("a,s,%1,%2*%3,..." with the
  // text sent from elsewhere, such as remembered settings): the document then
  // shows what the device runs with. Returns whether a template matched.
  bool reflect(const QString& command);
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
  };
  // A Button that sends a template of its arguments' values.
  struct Sender {
    QString templ;
    std::vector<QPointer<QObject>> args;
  };

  void clear();
  QQmlComponent* component(const ui::ControlSpec& spec, QObject* owner, QString& error);
  QObject* make(const ui::Control& control, std::vector<Made>& made, QObject* owner,
                QString& error);
  bool wire(const std::vector<Made>& made, QString& error);

  QQmlEngine& engine_;
  QPointer<QQuickItem> area_;
  QQmlContext* context_;  // owned by this
  QPointer<QQuickItem> root_;
  std::vector<Sender> senders_;
  QString errors_;
};

}  // namespace g0lab::gui
