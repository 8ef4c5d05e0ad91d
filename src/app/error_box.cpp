#include "error_box.h"

#include <QApplication>
#include <QMessageBox>

void ShowErrorBox(const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString::fromUtf8(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setObjectName("ErrorBox");
  // Messages quote paths and file names, which may hold "<" and "&": never read them as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
