// Random use of the real forms: seeded sequences of the four commands, with random answers to
// every dialog that comes up (OK, Cancel, Yes, No, Escape or the close box on "Wait...", the
// error box), a second START, the window closed during a run, the target deleted and a base
// picture damaged between steps. After every step: START is enabled exactly when the rule says,
// no temporary file is left once no run goes on, and every tile file present is a whole JPEG.
// VARNELLE_SOAK_SEED and VARNELLE_SOAK_SEQUENCES set the seed and the number of sequences.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <random>

#include "directory_chooser.h"
#include "main_form.h"
#include "progress_dialog.h"
#include "test_support.h"

namespace {

// The offscreen platform warns at every dialog that it cannot pass size hints on: thousands of
// lines that would hide the test's own.
QtMessageHandler previousHandler = nullptr;
void DropSizeHintWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (!message.contains("propagateSizeHints")) previousHandler(type, context, message);
}

int EnvironmentNumber(const char* name, int fallback) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue(name, &ok);
  return ok ? value : fallback;
}

}  // namespace

class TestSoak : public QObject {
  Q_OBJECT
 private slots:
  void randomUse();

 private:
  void MakeFixture();
  void NewWindow();
  void CloseWindow();
  void Respond();
  void Step(int choice);
  QString CheckFiles(bool runGoingOn) const;
  QString CheckStart(bool afterCommand) const;
  template <typename T>
  T Pick(const std::vector<T>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random_)];
  }
  bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }

  std::mt19937 random_;
  QTemporaryDir dir_;
  QStringList directories_;  // what the directory chooser is given
  QStringList targets_;      // what the file dialog is given
  QString damaged_;          // a base picture turned to garbage, restored by a later step
  QTimer responder_;
  int answers_ = 0;          // dialog answers within the current command
  QStringList log_;
  QString failure_;          // what the responder saw go wrong
  int command_ = -1;         // the step being taken
  bool cooperative_ = false; // answer as a user setting the three inputs would
  int errorBoxes_ = 0;       // error boxes answered within the current step
  int steps_ = 0, runs_ = 0, dialogs_ = 0;
};

void TestSoak::MakeFixture() {
  const QString good = dir_.filePath("base"), bad = dir_.filePath("bad-base"), out = dir_.filePath("out");
  for (const QString& d : {good, bad, out}) QVERIFY(QDir().mkpath(d));
  const char* pictures[] = {"jpeg/good/ljt-testorig.jpg", "jpeg/good/gen-testorig-grayscale.jpg",
                            "jpeg/good/jd-restarts.jpg"};
  for (int i = 0; i < 3; ++i) {
    QVERIFY(QFile::copy(QString::fromStdString(TestData(pictures[i])), good + QString("/%1.jpg").arg(i)));
    QVERIFY(QFile::copy(QString::fromStdString(TestData(pictures[i])), bad + QString("/%1.jpg").arg(i)));
  }
  QVERIFY(QFile::copy(QString::fromStdString(TestData("jpeg/bad/gen-not-a-jpeg.jpg")), bad + "/1b.jpg"));
  // The existing output directory, one that the chooser must create (after Yes), the base
  // directories themselves (a user may pick any of them), an empty text.
  directories_ = {out, out, good, good, bad, dir_.filePath("new/output"), ""};
  std::vector<uint32_t> pixels;
  for (int i = 0; i < 12; ++i) pixels.push_back(Grey(20 * i));
  QVERIFY(WriteBmp(dir_.filePath("target.bmp").toStdString(), 4, 3, pixels));
  QVERIFY(QFile::copy(dir_.filePath("target.bmp"), dir_.filePath("target.bmp.keep")));
  targets_ = {dir_.filePath("target.bmp"), dir_.filePath("target.bmp"),
              QString::fromStdString(TestData("jpeg/good/ljt-testorig.jpg")), dir_.filePath("missing.bmp")};
}

void TestSoak::NewWindow() {
  Form1 = new TForm1;
  Form2 = new TForm2(Form1);
  Form1->SignatureWorkers = 1 + std::uniform_int_distribution<int>(0, 3)(random_);
  Form1->show();
}

void TestSoak::CloseWindow() {
  Form1->close();
  delete Form1;
  Form1 = nullptr;
  Form2 = nullptr;
}

// Answers whatever modal dialog is up, at random; after a few answers within one command it
// only takes the ways out, so that every command ends.
void TestSoak::Respond() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal) return;
  const bool windDown = answers_ > 8;
  const bool plain = cooperative_;  // the answers a user gives to set the inputs
  if (auto* chooser = qobject_cast<DirectoryChooser*>(modal)) {
    ++answers_;
    ++dialogs_;
    if (!plain && (windDown || Chance(20))) {
      log_ << "  chooser: Cancel";
      chooser->findChild<QAbstractButton*>("cancelButton")->click();
      return;
    }
    // Mostly what the command is for; now and then any directory (or none) at all.
    QString path = Pick(std::vector<QString>(directories_.begin(), directories_.end()));
    if (plain || Chance(70)) path = command_ == 0 ? (Chance(80) ? directories_[2] : directories_[4])
                                         : (Chance(70) ? directories_[0] : directories_[5]);
    log_ << "  chooser: " + path;
    chooser->findChild<QLineEdit*>("pathEdit")->setText(path);
    QMetaObject::invokeMethod(chooser->findChild<QAbstractButton*>("okButton"), &QAbstractButton::click,
                              Qt::QueuedConnection);
  } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    ++answers_;
    ++dialogs_;
    if (box->objectName() == "ErrorBox") {
      ++errorBoxes_;
      log_ << "  error box: " + box->text();
      box->button(QMessageBox::Ok)->click();
    } else {
      const bool yes = plain || windDown || Chance(60);
      log_ << QString("  question: ") + (yes ? "Yes" : "No");
      QMetaObject::invokeMethod(box->button(yes ? QMessageBox::Yes : QMessageBox::No), &QAbstractButton::click,
                                Qt::QueuedConnection);
    }
  } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
    ++answers_;
    ++dialogs_;
    if (!plain && (windDown || Chance(20))) {
      log_ << "  file dialog: Cancel";
      QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
      return;
    }
    const QString path = plain ? targets_[0] : Pick(std::vector<QString>(targets_.begin(), targets_.end()));
    log_ << "  file dialog: " + path;
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path);
    dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
  } else if (modal == Form2) {
    // Mostly let the reader work; now and then press Escape (nothing happens) or close it (a
    // reader stopped by a damaged picture leaves it up until then).
    if (!plain && Chance(5)) {
      log_ << "  Wait...: Escape";
      QTest::keyClick(Form2, Qt::Key_Escape);
      if (!Form2->isVisible()) failure_ = "Escape closed Wait...";
    } else if (Chance(3)) {
      log_ << "  Wait...: close box";
      Form2->close();
    }
  }
}

QString TestSoak::CheckFiles(bool runGoingOn) const {
  for (const QString& d : directories_) {
    if (d.isEmpty() || !QFileInfo(d).isDir()) continue;
    for (const QString& name : Entries(d)) {
      if (name.endsWith(".tmp") && !runGoingOn) return "temporary file left: " + d + "/" + name;
      if (name.startsWith("tile") && !IsWholeJpeg((d + "/" + name).toStdString())) return "not a whole JPEG: " + d + "/" + name;
    }
  }
  return {};
}

// START's rule: never enabled while a run goes on or without the three inputs; after a command,
// enabled exactly when they are set; enabled once a run has ended, at its end or by an error.
QString TestSoak::CheckStart(bool afterCommand) const {
  const bool enabled = Form1->ButtonStart->isEnabled();
  const bool inputs = !Form1->EditOutputDir->text().isEmpty() && !Form1->EditBaseDir->text().isEmpty() &&
                      !Form1->TargetFileName.empty();
  if (Form1->RunGoingOn()) return enabled ? "START enabled during a run" : "";
  if (enabled && !inputs) return "START enabled without all three inputs";
  if (afterCommand && enabled != inputs) return "START disabled after a command with all three inputs";
  if (!afterCommand && inputs && Form1->AssignWorker && Form1->AssignWorker->StartEnabled() && !enabled)
    return "START disabled after a run that ended";
  return {};
}

void TestSoak::Step(int choice) {
  ++steps_;
  answers_ = 0;
  errorBoxes_ = 0;
  command_ = choice;
  bool afterCommand = true;
  switch (choice) {
    case 0:
      log_ << "base directory";
      Form1->SpeedButton1->click();
      break;
    case 1:
      log_ << "output directory";
      Form1->SpeedButton2->click();
      break;
    case 2:
      log_ << "Open Target";
      Form1->Button1->click();
      break;
    case 3:
    case 4: {
      const bool wasEnabled = Form1->ButtonStart->isEnabled();
      log_ << QString("START (%1)").arg(wasEnabled ? "enabled" : "disabled");
      Form1->ButtonStart->click();  // a disabled button ignores the click
      if (Form1->RunGoingOn()) ++runs_;
      if (choice == 4 && Form1->RunGoingOn()) {
        log_ << "START again during the run";
        Form1->ButtonStart->click();
      }
      afterCommand = !Form1->RunGoingOn() && wasEnabled;
      if (!wasEnabled) afterCommand = false;
      break;
    }
    case 5:
      log_ << "wait for the run";
      QTRY_VERIFY_WITH_TIMEOUT(!Form1->RunGoingOn(), 30000);
      afterCommand = false;
      break;
    case 6:
      log_ << "close the window" + QString(Form1->RunGoingOn() ? " during a run" : "");
      CloseWindow();
      if (const QString problem = CheckFiles(false); !problem.isEmpty()) QFAIL(qPrintable(problem));
      NewWindow();
      return;
    case 7:
      log_ << "delete the target";
      QFile::remove(dir_.filePath("target.bmp"));
      afterCommand = false;
      break;
    case 8:
      if (damaged_.isEmpty()) {
        damaged_ = dir_.filePath("base/1.jpg");
        log_ << "damage " + damaged_;
        QFile::remove(damaged_ + ".good");
        QFile::copy(damaged_, damaged_ + ".good");
        WriteFile(damaged_.toStdString(), "no longer a picture");
      } else {
        log_ << "restore " + damaged_;
        QFile::remove(damaged_);
        QFile::rename(damaged_ + ".good", damaged_);
        damaged_.clear();
      }
      afterCommand = false;
      break;
  }
  // A command whose handler raised (a target that fails to load, a directory that cannot be
  // created) ends before it updates START; an error box may also be a run's failure.
  if (errorBoxes_ > 0) afterCommand = false;
  if (QTest::currentTestFailed()) return;
  if (!failure_.isEmpty()) QFAIL(qPrintable(failure_));
  if (const QString problem = CheckStart(afterCommand); !problem.isEmpty()) QFAIL(qPrintable(problem));
  if (const QString problem = CheckFiles(Form1->RunGoingOn()); !problem.isEmpty()) QFAIL(qPrintable(problem));
}

void TestSoak::randomUse() {
  previousHandler = qInstallMessageHandler(DropSizeHintWarnings);
  const int seed = EnvironmentNumber("VARNELLE_SOAK_SEED", 20261215);
  const int sequences = EnvironmentNumber("VARNELLE_SOAK_SEQUENCES", 200);
  random_.seed(uint32_t(seed));
  MakeFixture();
  responder_.setInterval(2);
  connect(&responder_, &QTimer::timeout, this, &TestSoak::Respond);
  responder_.start();

  // Commands weigh more than the disturbances.
  std::discrete_distribution<int> choose({14, 12, 12, 16, 4, 8, 3, 3, 2});
  for (int sequence = 0; sequence < sequences; ++sequence) {
    log_.clear();
    log_ << QString("sequence %1 of seed %2").arg(sequence).arg(seed);
    NewWindow();
    if (Chance(60)) {  // often the three inputs first, in some order, then the random steps
      cooperative_ = true;
      std::vector<int> commands = {0, 1, 2};
      std::shuffle(commands.begin(), commands.end(), random_);
      for (int command : commands) Step(command);
      cooperative_ = false;
    }
    const int length = std::uniform_int_distribution<int>(4, 14)(random_);
    for (int i = 0; i < length && !QTest::currentTestFailed(); ++i) {
      if (!QFile::exists(dir_.filePath("target.bmp")) && Chance(50))  // the target comes back
        QFile::copy(targets_.value(0) + ".keep", targets_.value(0));
      Step(choose(random_));
    }
    if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("VARNELLE_SOAK_LOG")) {
      qWarning().noquote() << log_.join("\n");
      if (QTest::currentTestFailed()) break;
    }
    CloseWindow();
    if (const QString problem = CheckFiles(false); !problem.isEmpty()) {
      qWarning().noquote() << log_.join("\n");
      QFAIL(qPrintable(problem));
    }
  }
  if (Form1) CloseWindow();
  qInstallMessageHandler(previousHandler);
  qInfo("%d sequences of seed %d: %d steps, %d runs started, %d dialog answers", sequences, seed, steps_, runs_,
        dialogs_);
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
