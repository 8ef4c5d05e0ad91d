#include "modal_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QtTest>

#include "directory_chooser.h"

ModalDriver::ModalDriver() {
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, &ModalDriver::Tick);
  timer_.start();
}

ModalDriver& ModalDriver::Then(Step step) {
  steps_.push_back(std::move(step));
  return *this;
}

void ModalDriver::Tick() {
  QWidget* modal = QApplication::activeModalWidget();
  if (lastActedOn_ && modal == lastActedOn_ && ++ticksSinceActing_ > 50) {
    steps_.push_front(lastStep_);
    lastActedOn_ = nullptr;
  }
  if (steps_.empty()) return;
  // Pop before acting: a step may open a nested modal loop in which the next step must run.
  Step step = steps_.front();
  steps_.pop_front();
  if (!step(modal)) {
    steps_.push_front(std::move(step));
    return;
  }
  lastActedOn_ = modal;
  lastStep_ = std::move(step);
  ticksSinceActing_ = 0;
}

namespace {

void Type(QLineEdit* edit, const QString& text) {
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// Pressed from the event loop, after the tick has returned: Qt delivers no tick of a timer while
// its own slot runs, so a dialog that the press opens could not be driven from inside the tick.
void Press(QAbstractButton* button) {
  QVERIFY(button);
  QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

void Press(QWidget* dialog, const char* name) { Press(dialog->findChild<QAbstractButton*>(name)); }

}  // namespace

ModalDriver::Step TypeDirectory(const QString& path) {
  return [path](QWidget* modal) {
    auto* chooser = qobject_cast<DirectoryChooser*>(modal);
    if (!chooser) return false;
    Type(chooser->findChild<QLineEdit*>("pathEdit"), path);
    Press(chooser, "okButton");
    return true;
  };
}

ModalDriver::Step CancelChooser() {
  return [](QWidget* modal) {
    auto* chooser = qobject_cast<DirectoryChooser*>(modal);
    if (!chooser) return false;
    Press(chooser, "cancelButton");
    return true;
  };
}

ModalDriver::Step Answer(QMessageBox::StandardButton button) {
  return [button](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box || box->objectName() == "ErrorBox") return false;
    Press(box->button(button));
    return true;
  };
}

ModalDriver::Step OpenFile(const QString& file) {
  return [path = QDir::cleanPath(file)](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) return false;
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    // Typed as a person types, into the focused field: selectFile, below, rewrites a field
    // without the focus from the dialog's folder and the name, dropping a leading separator
    // (//./NUL becomes /./NUL on Windows). The dialog's activation may come after its first
    // tick, late on a loaded machine.
    if (!edit->hasFocus()) {
      dialog->activateWindow();
      edit->setFocus();
      return false;
    }
    Type(edit, path);
    // Also select it in the view: a row the view had highlighted (a directory, say) would
    // otherwise win over the typed name.
    dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
    return true;
  };
}

ModalDriver::Step CancelFileDialog() {
  return [](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) return false;
    QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    return true;
  };
}

ModalDriver::Step AcceptErrorBox(QString* text) {
  return [text](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box || box->objectName() != "ErrorBox") return false;
    *text = box->text();
    Press(box->button(QMessageBox::Ok));
    return true;
  };
}
