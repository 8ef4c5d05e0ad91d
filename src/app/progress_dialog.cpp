#include "progress_dialog.h"

#include <QKeyEvent>

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
  setupUi(this);
  // A resizable frame with close, minimise and maximise boxes.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
}

void TForm2::keyPressEvent(QKeyEvent* event) {
  // QDialog would reject on Escape: a stray key a second into a long run would leave the main
  // window waiting, unusable, until the reader ends.
  if (event->matches(QKeySequence::Cancel)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
