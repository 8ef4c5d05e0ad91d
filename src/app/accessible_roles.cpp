#include "accessible_roles.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace {

QAccessibleInterface* RoleFor(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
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
