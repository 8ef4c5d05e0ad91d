// Drives modal dialogs as a user would: a timer owned by the test looks at the active modal
// widget and runs the next step on it (type, press a button). Steps run in order; each returns
// true once it has acted. A dialog that is still up well after a step acted on it (a file dialog
// whose view reloaded under the typed name, say) gets the same step again, as a user would try
// again. The driver stops with the test that owns it.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>

class ModalDriver : public QObject {
  Q_OBJECT
 public:
  using Step = std::function<bool(QWidget* modal)>;
  ModalDriver();
  ModalDriver& Then(Step step);
  bool Done() const { return steps_.empty(); }

 private:
  void Tick();
  std::deque<Step> steps_;
  QTimer timer_;
  QPointer<QWidget> lastActedOn_;
  Step lastStep_;
  int ticksSinceActing_ = 0;
};

// Steps.
ModalDriver::Step TypeDirectory(const QString& path);    // in the directory chooser, then OK
ModalDriver::Step CancelChooser();
ModalDriver::Step Answer(QMessageBox::StandardButton button);  // a question box
ModalDriver::Step OpenFile(const QString& path);          // in the file-open dialog
ModalDriver::Step CancelFileDialog();
ModalDriver::Step AcceptErrorBox(QString* text);          // records the error box's text, then OK
