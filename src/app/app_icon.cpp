#include "app_icon.h"

#include <QDir>

QIcon ApplicationIcon() {
  QIcon icon;
  for (const QString& file : QDir(":/MAINICON").entryList(QDir::Files)) icon.addFile(":/MAINICON/" + file);
  return icon;
}
