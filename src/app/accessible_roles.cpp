#include "accessible_roles.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

// A speed button pressed through the accessibility bus. Qt's own tool button clicks at once,
// inside the call; the command then shows a modal dialog, and the screen reader waiting for the
// call's reply hangs until the dialog closes. This press runs once the call has returned.
class SpeedButtonAccessible : public QAccessibleWidget {
 public:
  explicit SpeedButtonAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& action) override {
    if (action == pressAction() && widget()->isEnabled()) static_cast<QAbstractButton*>(widget())->animateClick();
  }
};

QAccessibleInterface* RoleFor(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  if (className == QLatin1String("QToolButton") && widget->objectName().startsWith("SpeedButton"))
    return new SpeedButtonAccessible(widget);
  if (className == QLatin1String("TForm1")) return new QAccessibleWidget(widget, QAccessible::Window);
  if (className == QLatin1String("TImage")) return new QAccessibleWidget(widget, QAccessible::Graphic);
  return nullptr;
}

}  // namespace

void InstallAccessibleRoles() {
  static const bool installed = [] {
    QAccessible::installFactory(RoleFor);
    return true;
  }();
  (void)installed;
}
