// Puts the device's UI description into the host's window: compiled from the
// bytes that came (never from a file), behind the URL fence, under an item of
// the window. A document that fails shows its QML errors instead.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <memory>

namespace g0lab::gui {

class DocumentHost : public QObject {
  Q_OBJECT
 public:
  DocumentHost(QQmlEngine& engine, QQuickItem* area, QObject* parent = nullptr);
  ~DocumentHost() override;

  // Replaces the shown document. Returns false with errors() when it fails.
  bool load(const QByteArray& document);
  QString errors() const { return errors_; }
  // Sets the controls of the shown document to the values a command text
  // holds, where a control's template matches it ("a,s,%1,%2*%3,..." with the
  // text sent from elsewhere, such as remembered settings): the document then
  // shows what the device runs with. Returns whether a template matched.
  bool reflect(const QString& command);
  // cppcheck-suppress CastIntegerToAddressAtReturn ; QPointer converts to the
  // pointer it guards (null once the item is gone), no integer involved.
  QQuickItem* root() const { return root_; }

 Q_SIGNALS:
  void loaded(bool ok, const QString& errors);

 private:
  void clear();
  void finish();
  QQmlEngine& engine_;
  QPointer<QQuickItem> area_;
  QPointer<QQmlComponent> component_;  // owned by the engine
  QPointer<QQuickItem> root_;
  QString errors_;
  int loads_ = 0;
};

}  // namespace g0lab::gui
