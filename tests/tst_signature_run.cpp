// The signature run through the real progress dialog: progress values, the dialog closing by
// itself, at the end and at a picture that cannot be read, and the dialog closed by hand.
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "hostile_jpeg.h"
#include "main_form.h"
#include "modal_driver.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/work_pool.h"
#include "progress_dialog.h"
#include "test_support.h"

namespace {

struct Progress {
  int max;
  int position;
  bool shown;
  bool operator==(const Progress&) const = default;
};

// The signatures the catalogue's pictures must have.
std::vector<TilePicture> Expected(const TilePictures& pictures) {
  std::vector<TilePicture> expected;
  for (TilePicture tile : pictures) {
    ComputeSignature(tile);
    expected.push_back(tile);
  }
  return expected;
}

bool SameSignatures(const TilePictures& a, const std::vector<TilePicture>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].FileName != b[i].FileName || a[i].Red != b[i].Red || a[i].Green != b[i].Green || a[i].Blue != b[i].Blue ||
        a[i].Y != b[i].Y || a[i].Cb != b[i].Cb || a[i].Cr != b[i].Cr)
      return false;
  return true;
}

}  // namespace

Q_DECLARE_METATYPE(QList<Progress>)

class TestSignatureRun : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void progress_data();
  void progress();
  void undecodablePictureStopsTheRun_data();
  void undecodablePictureStopsTheRun();
  void noThreadToBeHad_data();
  void noThreadToBeHad();
  void escapeIgnoredThenClosedByHand();
  void manyMorePicturesThanWorkers_data();
  void manyMorePicturesThanWorkers();

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object == Form2 && event->type() == QEvent::Show) ++shows_;
    if (object == Form1 && event->type() == QEvent::Paint && waiting_) ++paintsWhileWaiting_;
    return false;
  }

 private:
  void Copy(const QString& name, const char* testFile);

  QTemporaryDir dir_;
  QList<Progress> records_;
  int shows_ = 0;
  bool waiting_ = false;  // the dialog was closed early; the handler waits for the reader
  int paintsWhileWaiting_ = 0;
};

void TestSignatureRun::init() {
  Form1 = new TForm1;
  Form2 = new TForm2(Form1);
  Form1->show();
  records_.clear();
  shows_ = 0;
  waiting_ = false;
  paintsWhileWaiting_ = 0;
  Form2->installEventFilter(this);
  Form1->installEventFilter(this);
  connect(Form2->ProgressBar1, &TProgressBar::positionSet, this,
          [this](int max, int position) { records_.append({max, position, Form2->isVisible()}); });
  QDir(dir_.path()).removeRecursively();
  QDir().mkpath(dir_.path());
}

void TestSignatureRun::cleanup() {
  WorkPool::LimitForTesting(-1);
  delete Form1;
  Form1 = nullptr;
  Form2 = nullptr;
}

void TestSignatureRun::Copy(const QString& name, const char* testFile) {
  QVERIFY(QFile::copy(QString::fromStdString(TestData(testFile)), dir_.filePath(name)));
}

void TestSignatureRun::progress_data() {
  QTest::addColumn<int>("pictures");
  QTest::addColumn<int>("workers");
  QTest::addColumn<QList<Progress>>("expected");
  QTest::newRow("none") << 0 << 2 << QList<Progress>{};
  QTest::newRow("one") << 1 << 2 << QList<Progress>{{0, 0, true}};
  QTest::newRow("three, one worker") << 3 << 1 << QList<Progress>{{2, 0, true}, {2, 1, true}, {2, 2, true}};
  QTest::newRow("three, two workers") << 3 << 2 << QList<Progress>{{2, 0, true}, {2, 1, true}, {2, 2, true}};
  QList<Progress> nine;
  for (int i = 0; i < 9; ++i) nine.append({8, i, true});
  QTest::newRow("nine, four workers") << 9 << 4 << nine;
}

void TestSignatureRun::progress() {
  QFETCH(int, pictures);
  QFETCH(int, workers);
  QFETCH(QList<Progress>, expected);
  const char* files[] = {"jpeg/good/ljt-testorig.jpg", "jpeg/good/gen-testorig-grayscale.jpg",
                         "jpeg/good/jd-restarts.jpg"};
  for (int i = 0; i < pictures; ++i) Copy(QString("%1.jpg").arg(i), files[i % 3]);
  Form1->SignatureWorkers = workers;
  // What the previous run left: an empty directory must not touch it.
  Form2->ProgressBar1->SetMax(7);
  Form2->ProgressBar1->setValue(3);

  ModalDriver driver;
  driver.Then(TypeDirectory(dir_.path()));
  Form1->SpeedButton1->click();
  QVERIFY(driver.Done());

  QCOMPARE(records_, expected);
  QCOMPARE(shows_, 1);
  QVERIFY(Form2->isHidden());
  QCOMPARE(int(Form1->TilePictures.size()), pictures);
  QVERIFY(SameSignatures(Form1->TilePictures, Expected(Form1->TilePictures)));
  if (pictures == 0) {
    QCOMPARE(Form2->ProgressBar1->maximum(), 7);
    QCOMPARE(Form2->ProgressBar1->value(), 3);
  }
}

void TestSignatureRun::undecodablePictureStopsTheRun_data() {
  QTest::addColumn<int>("workers");
  QTest::addColumn<QString>("third");  // what the third entry is
  for (int workers : {1, 4})
    for (const QString& third : QStringList{"not a JPEG", "cut short", "a scan flood"} + SpecialFileKinds(true))
      QTest::addRow("%s, %d workers", qPrintable(third), workers) << workers << third;
}

// The third entry cannot be read: not a JPEG, a copy cut short in its header, a flood of scans
// that would cost minutes, or not a regular file at all (a named pipe would keep the reader waiting for ever, a device would never end).
// "Wait..." closes by itself, the box names the file, the reason and how far the measuring got,
// and START runs on the two pictures before it.
void TestSignatureRun::undecodablePictureStopsTheRun() {
  QFETCH(int, workers);
  QFETCH(QString, third);
  Form1->SignatureWorkers = workers;
  // Named so that the third sorts third.
  std::string thirdPath = Join(PathFromText(dir_.path()), "n.jpg");
  Copy("l1.jpg", "jpeg/good/ljt-testorig.jpg");
  Copy("l2.jpg", "jpeg/good/jd-restarts.jpg");
  QString expectedError;
  SpecialFile special;
  if (third == "not a JPEG") {
    Copy("n.jpg", "jpeg/bad/gen-not-a-jpeg.jpg");
    expectedError = "Not a JPEG file: starts with 0x54 0x68";
  } else if (third == "cut short") {
    Copy("n.jpg", "jpeg/bad/gen-testorig-truncated-in-header-300.jpg");
    expectedError = "Invalid JPEG file structure: missing SOS marker";
  } else if (third == "a scan flood") {
    const std::vector<uint8_t> flood = ScanFloodJpeg(1200, 800, 4000, ScanFlood::Sequential);
    QVERIFY(WriteFile(thirdPath, QByteArray(reinterpret_cast<const char*>(flood.data()), qsizetype(flood.size()))));
    expectedError = "JPEG file needs too many passes";
  } else {
    special = MakeSpecialFile(PathFromText(dir_.path()), "n.jpg", third);
    QVERIFY(!special.Path.empty());
    thirdPath = special.Path;
    expectedError = QString::fromUtf8("ファイル %1 は開けません。 %2 ").arg(TextFromPath(thirdPath), special.Reason);
  }
  Copy("p4.jpg", "jpeg/good/ljt-testorig.jpg");
  Copy("p5.jpg", "jpeg/good/jd-restarts.jpg");

  bool dialogUpWithTheBox = true;
  QString error;
  ModalDriver driver;
  // Nothing closes "Wait...": the next modal window must be the error box, the dialog gone.
  driver.Then(TypeDirectory(dir_.path())).Then([&](QWidget* modal) {
    if (!modal || modal->objectName() != "ErrorBox") return false;
    dialogUpWithTheBox = Form2->isVisible();
    return AcceptErrorBox(&error)(modal);
  });
  Form1->SpeedButton1->click();
  QVERIFY(driver.Done());

  QVERIFY(!dialogUpWithTheBox);
  QCOMPARE(records_, (QList<Progress>{{4, 0, true}, {4, 1, true}, {4, 2, true}}));
  QCOMPARE(error, TextFromPath(thirdPath + ": ") + expectedError +
                      "\n\nThe measuring stopped at picture 3 of 5: the 2 pictures before it were measured, "
                      "and START uses them.");
  QCOMPARE(Form1->TilePictures.size(), size_t(2));
  QVERIFY(SameSignatures(Form1->TilePictures, Expected(Form1->TilePictures)));
  QVERIFY(Form1->TilePictures[0].Red != 0);

  // START works with the two pictures measured: two pixels, one tile of each.
  const std::string target = Join(PathFromText(dir_.path()), "target.bmp");
  QVERIFY(WriteBmp(target, 2, 1, {0x808080, 0x808080}));
  ModalDriver opener;
  opener.Then(OpenFile(TextFromPath(target)));
  Form1->Button1->click();
  QVERIFY(opener.Done());
  const QString output = dir_.filePath("out");
  QVERIFY(QDir().mkdir(output));
  Form1->EditOutputDir->setText(output);
  Form1->UpdateStartButton();
  QVERIFY(Form1->ButtonStart->isEnabled());
  Form1->ButtonStart->click();
  QTRY_VERIFY_WITH_TIMEOUT(Form1->AssignWorker && Form1->AssignWorker->Finished(), 30000);
  QVERIFY(!Form1->AssignWorker->FatalException());
  QCOMPARE(Entries(output), (QStringList{"tile0001.jpg", "tile0002.jpg"}));
  const QByteArray first = ReadFile(PathFromText(output + "/tile0001.jpg"));
  const QByteArray second = ReadFile(PathFromText(output + "/tile0002.jpg"));
  const QByteArray l1 = ReferenceEncoding(Join(PathFromText(dir_.path()), "l1.jpg"));
  const QByteArray l2 = ReferenceEncoding(Join(PathFromText(dir_.path()), "l2.jpg"));
  QVERIFY((first == l1 && second == l2) || (first == l2 && second == l1));
}

void TestSignatureRun::noThreadToBeHad_data() {
  QTest::addColumn<int>("threads");  // the threads the system gives
  QTest::newRow("none: not even the reader's") << 0;
}

// A machine that gives no thread to measure with: the box says so, names no picture (it is no
// picture's fault) and says that none was measured; "Wait..." is gone, the catalogue is empty, so
// that no signature never computed reaches a run. (One that gives the reader its thread, and none
// for its pool, is measured by the reader's own thread: tst_signature_pool.)
void TestSignatureRun::noThreadToBeHad() {
  QFETCH(int, threads);
  Copy("a.jpg", "jpeg/good/ljt-testorig.jpg");
  Copy("b.jpg", "jpeg/good/jd-restarts.jpg");
  Copy("c.jpg", "jpeg/good/ljt-testorig.jpg");
  QString error;
  ModalDriver driver;
  driver.Then(TypeDirectory(dir_.path())).Then([&](QWidget* modal) {
    if (!modal || modal->objectName() != "ErrorBox") return false;
    WorkPool::LimitForTesting(-1);  // the box's own
    return AcceptErrorBox(&error)(modal);
  });
  WorkPool::LimitForTesting(threads);
  Form1->SpeedButton1->click();
  QVERIFY(driver.Done());
  QCOMPARE(error, QString::fromUtf8("スレッド作成エラー：") + QString::fromStdString(SystemReason(EAGAIN)) +
                      "\n\nThe measuring stopped at picture 1 of 3: no picture before it was measured.");
  QVERIFY(!Form2->isVisible());
  QVERIFY(Form1->TilePictures.empty());
  QCOMPARE(Form1->EditBaseDir->text(), dir_.path());
}

// Escape leaves the dialog up and the run going; the frame's close ends the modal display early,
// and the handler still returns only once every picture has its signature, the window repainting
// meanwhile.
void TestSignatureRun::escapeIgnoredThenClosedByHand() {
  // Pictures large enough that the run is still going when the dialog is closed.
  TBitmap noise(2400, 1600);
  uint32_t seed = 12345;
  for (int y = 0; y < noise.Height(); ++y)
    for (int x = 0; x < noise.Width(); ++x) noise.ScanLine(y)[x] = (seed = seed * 1103515245 + 12345) >> 8;
  const int count = 10;
  for (int i = 0; i < count; ++i) SaveJpegFile(noise, PathFromText(dir_.filePath(QString("p%1.jpg").arg(i))));

  int escapedAt = -1;
  bool upAfterEscape = false;
  int closedAfter = -1;
  ModalDriver driver;
  driver.Then(TypeDirectory(dir_.path()))
      .Then([&](QWidget* modal) {
        if (modal != Form2 || records_.isEmpty()) return false;
        escapedAt = int(records_.size());
        QTest::keyClick(Form2, Qt::Key_Escape);
        upAfterEscape = Form2->isVisible();
        return true;
      })
      .Then([&](QWidget*) {
        // The run went on with the dialog up.
        if (int(records_.size()) <= escapedAt) return false;
        upAfterEscape = upAfterEscape && Form2->isVisible() && records_.last().shown;
        closedAfter = int(records_.size());
        Form2->close();
        waiting_ = true;
        return true;
      });
  Form1->SignatureWorkers = 1;  // the pictures after the close are still to be read
  Form1->SpeedButton1->click();
  waiting_ = false;
  QVERIFY(driver.Done());
  // The window went on repainting while the handler waited for the reader.
  QVERIFY2(paintsWhileWaiting_ >= 2, qPrintable(QString("%1 paints").arg(paintsWhileWaiting_)));

  QVERIFY(upAfterEscape);
  QVERIFY2(closedAfter > escapedAt && closedAfter < count, qPrintable(QString("%1 %2").arg(escapedAt).arg(closedAfter)));
  QVERIFY(Form2->isHidden());
  // The handler returned only once every picture had its signature; the hidden bar still moved.
  QCOMPARE(int(records_.size()), count);
  QCOMPARE(records_.last().position, count - 1);
  QVERIFY(!records_.last().shown);
  QCOMPARE(int(Form1->TilePictures.size()), count);
  QVERIFY(SameSignatures(Form1->TilePictures, Expected(Form1->TilePictures)));
}

void TestSignatureRun::manyMorePicturesThanWorkers_data() {
  QTest::addColumn<int>("workers");
  QTest::addColumn<int>("failing");  // the entry that cannot be decoded, -1 for none
  QTest::addColumn<QString>("stopped");  // how the error box ends
  for (int workers : {1, 4}) {
    QTest::addRow("500 pictures, %d workers", workers) << workers << -1 << QString();
    QTest::addRow("500 pictures, %d workers, the 301st undecodable", workers)
        << workers << 300
        << "The measuring stopped at picture 301 of 500: the 300 pictures before it were measured, and START uses them.";
  }
  QTest::newRow("500 pictures, the first undecodable")
      << 4 << 0 << "The measuring stopped at picture 1 of 500: no picture before it was measured.";
  QTest::newRow("500 pictures, the second undecodable")
      << 4 << 1 << "The measuring stopped at picture 2 of 500: the picture before it was measured, and START uses it.";
}

// Many small pictures, decoded far ahead of the progress calls: the bar still goes through every
// position in order, shown, and a picture that cannot be decoded still stops the run at its entry.
void TestSignatureRun::manyMorePicturesThanWorkers() {
  QFETCH(int, workers);
  QFETCH(int, failing);
  QFETCH(QString, stopped);
  const int count = 500;
  for (int i = 0; i < count; ++i) {
    const std::string path = PathFromText(dir_.filePath(QString::asprintf("p%03d.jpg", i)));
    if (i == failing)
      QVERIFY(WriteFile(path, "not a picture"));
    else
      WriteSolidJpeg(path, 8 + i % 5, 8, uint32_t(i * 997) & 0xFFFFFF);
  }
  Form1->SignatureWorkers = workers;
  QString error;
  ModalDriver driver;
  driver.Then(TypeDirectory(dir_.path()));
  if (failing >= 0) driver.Then(AcceptErrorBox(&error));  // "Wait..." closes by itself
  Form1->SpeedButton1->click();
  QVERIFY(driver.Done());

  const int shown = failing >= 0 ? failing + 1 : count;
  QCOMPARE(int(records_.size()), shown);
  for (int i = 0; i < shown; ++i) QCOMPARE(records_[i], (Progress{count - 1, i, true}));
  if (failing >= 0) {
    const std::string bad = Join(PathFromText(dir_.path()), QString::asprintf("p%03d.jpg", failing).toStdString());
    QVERIFY2(error.startsWith(TextFromPath(bad + ": ")), qPrintable(error));
    QVERIFY2(error.endsWith("\n\n" + stopped), qPrintable(error));
    QCOMPARE(int(Form1->TilePictures.size()), failing);
  } else {
    QCOMPARE(int(Form1->TilePictures.size()), count);
  }
  QVERIFY(SameSignatures(Form1->TilePictures, Expected(Form1->TilePictures)));
}

QTEST_MAIN(TestSignatureRun)
#include "tst_signature_run.moc"
