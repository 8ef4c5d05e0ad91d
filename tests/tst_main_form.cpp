// The main window: its form, START's state through every command, the target thumbnail, and
// errors in the handlers, all through the real widgets and dialogs.
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QtTest>

#include "main_form.h"
#include "modal_driver.h"
#include "progress_dialog.h"
#include "test_support.h"

class TestMainForm : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void formResource_data();
  void formResource();
  void windowAndTabOrder();
  void progressDialogForm();
  void startState_data();
  void startState();
  void failedTargetKeepsPreviousTarget();
  void thumbnailShowsTopLeftUnscaled();
  void folderGlyphInBlocksAtEveryScale_data();
  void folderGlyphInBlocksAtEveryScale();
  void previewEmptyBeforeStart();
  void emptyOutputPathShowsErrorAndChangesNothing();

 private:
  void Do(const QString& action);

  QTemporaryDir dir_;
  QString baseDir_, outputDir_, zeroByteTarget_;
};

void TestMainForm::init() {
  Form1 = new TForm1;
  Form2 = new TForm2(Form1);
  Form1->show();
  QVERIFY(QTest::qWaitForWindowExposed(Form1));
  baseDir_ = dir_.filePath("base");
  outputDir_ = dir_.filePath("out");
  zeroByteTarget_ = dir_.filePath("empty.bmp");
  QDir().mkpath(baseDir_);
  QDir().mkpath(outputDir_);
  QVERIFY(WriteFile(PathFromText(zeroByteTarget_), {}));
}

void TestMainForm::cleanup() {
  delete Form1;
  Form1 = nullptr;
  Form2 = nullptr;
}

void TestMainForm::formResource_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("caption");
  QTest::newRow("Image1") << "Image1" << QRect(16, 16, 100, 100) << "";
  QTest::newRow("EditBaseDir") << "EditBaseDir" << QRect(128, 40, 305, 21) << "";
  QTest::newRow("SpeedButton1") << "SpeedButton1" << QRect(432, 40, 23, 22) << "";
  QTest::newRow("EditOutputDir") << "EditOutputDir" << QRect(128, 88, 305, 21) << "";
  QTest::newRow("SpeedButton2") << "SpeedButton2" << QRect(432, 88, 23, 22) << "";
  QTest::newRow("Button1") << "Button1" << QRect(16, 120, 97, 25) << "Open Target";
  QTest::newRow("ButtonStart") << "ButtonStart" << QRect(664, 104, 113, 41) << "START";
  QTest::newRow("ScrollBox1") << "ScrollBox1" << QRect(16, 160, 769, 441) << "";
  QTest::newRow("Image2") << "Image2" << QRect(0, 0, 105, 105) << "";
  // Labels size themselves to their caption from their place.
  QTest::newRow("Label1") << "Label1" << QRect(128, 24, -1, -1) << "Base picture directory";
  QTest::newRow("Label2") << "Label2" << QRect(128, 72, -1, -1) << "Output directory";
}

void TestMainForm::formResource() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  QFETCH(QString, caption);
  auto* widget = Form1->findChild<QWidget*>(name);
  QVERIFY(widget);
  if (geometry.width() < 0) {
    QCOMPARE(widget->pos(), geometry.topLeft());
    QVERIFY(widget->width() >= widget->sizeHint().width());
  } else {
    QCOMPARE(widget->geometry(), geometry);
  }
  QString text;
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
  if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
  QCOMPARE(text, caption);
}

void TestMainForm::windowAndTabOrder() {
  QCOMPARE(Form1->windowTitle(), QString("Varnelle"));
  QCOMPARE(Form1->size(), QSize(805, 621));
  QCOMPARE(Form1->minimumSize(), QSize(805, 621));
  QCOMPARE(Form1->maximumSize(), QSize(805, 621));
  QVERIFY(!(Form1->windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(!(Form1->windowFlags() & Qt::WindowMinimizeButtonHint));
  QVERIFY(!Form1->ButtonStart->isEnabled());
  QCOMPARE(Form1->SpeedButton1->focusPolicy(), Qt::NoFocus);
  QCOMPARE(Form1->SpeedButton2->focusPolicy(), Qt::NoFocus);
  QVERIFY(!Form1->SpeedButton1->icon().isNull());

  const QList<QWidget*> stops = {Form1->Button1, Form1->EditBaseDir, Form1->EditOutputDir, Form1->ScrollBox1,
                                 Form1->ButtonStart};
  QList<QWidget*> order;
  QWidget* w = Form1->Button1;
  do {
    if (stops.contains(w)) order << w;
    w = w->nextInFocusChain();
  } while (w != Form1->Button1 && order.size() < 10);
  QCOMPARE(order, stops);
  QCOMPARE(Form1->OpenDialog1->fileMode(), QFileDialog::AnyFile);
}

void TestMainForm::progressDialogForm() {
  QCOMPARE(Form2->windowTitle(), QString("Wait..."));
  QCOMPARE(Form2->size(), QSize(407, 71));
  QVERIFY(Form2->isHidden());
  QCOMPARE(Form2->ProgressBar1->geometry(), QRect(16, 16, 377, 41));
  QCOMPARE(Form2->ProgressBar1->minimum(), 0);
  QCOMPARE(Form2->ProgressBar1->maximum(), 100);
  QCOMPARE(Form2->ProgressBar1->value(), 0);
  QCOMPARE(Form2->ProgressBar1->orientation(), Qt::Horizontal);
  // The frame is resizable; the bar keeps its place and size.
  Form2->show();
  Form2->resize(600, 300);
  QCOMPARE(Form2->size(), QSize(600, 300));
  QCOMPARE(Form2->ProgressBar1->geometry(), QRect(16, 16, 377, 41));
  Form2->hide();
}

void TestMainForm::startState_data() {
  QTest::addColumn<QString>("actions");
  QTest::addColumn<QString>("states");  // START enabled (1) or not (0) after each action
  QTest::newRow("target, output, base") << "T O B" << "001";
  QTest::newRow("target, base, output") << "T B O" << "001";
  QTest::newRow("output, target, base") << "O T B" << "001";
  QTest::newRow("output, base, target") << "O B T" << "001";
  QTest::newRow("base, target, output") << "B T O" << "001";
  QTest::newRow("base, output, target") << "B O T" << "001";
  QTest::newRow("typed output waits for a cancelled file dialog") << "T B typeO tc" << "0001";
  QTest::newRow("typed output waits for a cancelled chooser") << "T B typeO Bc" << "0001";
  QTest::newRow("base cleared by hand, then any command") << "T O B clearB Oc" << "00110";
  QTest::newRow("failed target keeps START enabled") << "T O B tx" << "0011";
  QTest::newRow("failed target keeps START disabled") << "O B tx" << "000";
  QTest::newRow("zero-byte target counts as chosen") << "O B t0" << "001";
  QTest::newRow("cancelled commands alone") << "tc Oc Bc" << "000";
}

void TestMainForm::Do(const QString& action) {
  ModalDriver driver;
  QString error;
  if (action == "T") {
    driver.Then(OpenFile(QString::fromStdString(TestData("bmp/good/pal8.bmp"))));
    Form1->Button1->click();
  } else if (action == "t0") {
    driver.Then(OpenFile(zeroByteTarget_));
    Form1->Button1->click();
  } else if (action == "tx") {
    const QString photo = QString::fromStdString(TestData("jpeg/good/ljt-testorig.jpg"));
    driver.Then(OpenFile(photo)).Then(AcceptErrorBox(&error));
    Form1->Button1->click();
    QCOMPARE(error, QDir::toNativeSeparators(QDir::cleanPath(photo)) + QString::fromUtf8(": ビットマップイメージが不正です"));
  } else if (action == "tc") {
    driver.Then(CancelFileDialog());
    Form1->Button1->click();
  } else if (action == "O") {
    driver.Then(TypeDirectory(outputDir_));
    Form1->SpeedButton2->click();
  } else if (action == "Oc") {
    driver.Then(CancelChooser());
    Form1->SpeedButton2->click();
  } else if (action == "B") {
    driver.Then(TypeDirectory(baseDir_));
    Form1->SpeedButton1->click();
  } else if (action == "Bc") {
    driver.Then(CancelChooser());
    Form1->SpeedButton1->click();
  } else if (action == "typeO") {
    QTest::keyClicks(Form1->EditOutputDir, outputDir_);
  } else if (action == "clearB") {
    Form1->EditBaseDir->selectAll();
    QTest::keyClick(Form1->EditBaseDir, Qt::Key_Delete);
    QVERIFY(Form1->EditBaseDir->text().isEmpty());
  } else {
    QFAIL(qPrintable("unknown action " + action));
  }
  QVERIFY2(driver.Done(), qPrintable("dialog steps left over after " + action));
}

void TestMainForm::startState() {
  QFETCH(QString, actions);
  QFETCH(QString, states);
  const QStringList steps = actions.split(' ');
  QCOMPARE(steps.size(), states.size());
  for (int i = 0; i < steps.size(); ++i) {
    Do(steps[i]);
    if (QTest::currentTestFailed()) return;
    QVERIFY2(Form1->ButtonStart->isEnabled() == (states[i] == '1'), qPrintable("after " + steps[i]));
  }
}

// A target that cannot be read shows the error box, which names it, and keeps the previous target;
// one that is not a regular file (a named pipe would block the window itself) fails at once like
// any other.
void TestMainForm::failedTargetKeepsPreviousTarget() {
  Do("T");
  const std::string first =
      PathFromText(QDir::toNativeSeparators(QDir::cleanPath(QString::fromStdString(TestData("bmp/good/pal8.bmp")))));
  QCOMPARE(Form1->TargetFileName, first);
  QCOMPARE(Form1->Image1->Picture().Width(), 127);
  const auto cannotOpen = [](const QString& path, const QString& reason) {
    return QString::fromUtf8("ファイル %1 は開けません。 %2 ").arg(QDir::toNativeSeparators(path), reason);
  };
  const auto named = [](const std::string& path, const char* text) {
    return QDir::toNativeSeparators(QDir::cleanPath(QString::fromStdString(path))) + ": " + QString::fromUtf8(text);
  };
  QList<QPair<QString, QString>> bad = {  // path, error text
      {QString::fromStdString(TestData("jpeg/good/ljt-testorig.jpg")),
       named(TestData("jpeg/good/ljt-testorig.jpg"), "ビットマップイメージが不正です")},
      {QString::fromStdString(TestData("bmp/bad/shortfile.bmp")),
       named(TestData("bmp/bad/shortfile.bmp"), "ストリームからの読み込みエラー")},
      {dir_.filePath("no-such-file.bmp"),
       cannotOpen(dir_.filePath("no-such-file.bmp"), QString::fromStdString(ReasonFor(Failure::MissingFile)))},
  };
  std::vector<SpecialFile> specials;
  for (const QString& kind : SpecialFileKinds()) {
    specials.push_back(MakeSpecialFile(PathFromText(dir_.path()), kind.toStdString() + ".bmp", kind));
    QVERIFY(!specials.back().Path.empty());
    const QString path = TextFromPath(specials.back().Path);
    bad.append({path, cannotOpen(path, specials.back().Reason)});
  }
  for (const auto& [path, expected] : bad) {
    ModalDriver driver;
    QString error;
    driver.Then(OpenFile(path)).Then(AcceptErrorBox(&error));
    Form1->Button1->click();
    QVERIFY2(driver.Done(), qPrintable(path));
    QCOMPARE(error, expected);
    QCOMPARE(Form1->TargetFileName, first);
    QCOMPARE(Form1->Image1->Picture().Width(), 127);
    QCOMPARE(Form1->Image1->Picture().Height(), 64);
  }
  // The window goes on working: a zero-byte target loads as an empty picture and becomes the target.
  Do("t0");
  QCOMPARE(Form1->TargetFileName, PathFromText(QDir::toNativeSeparators(zeroByteTarget_)));
  QVERIFY(Form1->Image1->Picture().Empty());
}

// At the screen's scale (QT_SCALE_FACTOR), each target pixel a block of screen pixels: every
// screen pixel shows the target pixel under its centre, unsmoothed.
void TestMainForm::thumbnailShowsTopLeftUnscaled() {
  Do("T");  // 127 x 64: wider than the thumbnail
  const double scale = Form1->Image1->devicePixelRatioF();
  const QImage shown = Form1->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(shown.size(), QSize(100, 100) * scale);
  const TBitmap& picture = Form1->Image1->Picture();
  for (int y = 0; y < int(64 * scale); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const uint32_t under = picture.ScanLine(int((y + 0.5) / scale))[int((x + 0.5) / scale)];
      if ((shown.pixel(x, y) & 0xFFFFFF) != (under & 0xFFFFFF))
        QFAIL(qPrintable(QString("thumbnail pixel %1,%2 at scale %3").arg(x).arg(y).arg(scale)));
    }
}

void TestMainForm::folderGlyphInBlocksAtEveryScale_data() {
  QTest::addColumn<double>("scale");
  QTest::addColumn<int>("mode");
  QTest::addColumn<int>("strip");  // the glyph's place in the resource's strip
  for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
    QTest::addRow("normal at %g", scale) << scale << int(QIcon::Normal) << 0;
    QTest::addRow("disabled at %g", scale) << scale << int(QIcon::Disabled) << 1;
  }
}

// The glyph's 16 x 16 pixels drawn as blocks of the screen's pixels (no smoothing), the purple
// background transparent.
void TestMainForm::folderGlyphInBlocksAtEveryScale() {
  QFETCH(double, scale);
  QFETCH(int, mode);
  QFETCH(int, strip);
  const QImage source = QImage(":/folder.bmp").copy(16 * strip, 0, 16, 16).convertToFormat(QImage::Format_RGB32);
  for (QToolButton* button : {Form1->SpeedButton1, Form1->SpeedButton2}) {
    const QPixmap pixmap = button->icon().pixmap(QSize(16, 16), scale, QIcon::Mode(mode));
    QCOMPARE(pixmap.devicePixelRatio(), scale);
    const QImage glyph = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(glyph.size(), QSize(16, 16) * scale);
    int opaque = 0;
    for (int y = 0; y < glyph.height(); ++y)
      for (int x = 0; x < glyph.width(); ++x) {
        const QRgb under = source.pixel(int((x + 0.5) / scale), int((y + 0.5) / scale));
        const QRgb drawn = glyph.pixel(x, y);
        const bool background = qRed(under) == 128 && qGreen(under) == 0 && qBlue(under) == 128;
        if (background ? qAlpha(drawn) != 0 : drawn != (under | 0xFF000000))
          QFAIL(qPrintable(QString("glyph pixel %1,%2: %3, expected %4").arg(x).arg(y).arg(drawn, 8, 16).arg(under, 8, 16)));
        opaque += !background;
      }
    QVERIFY(opaque > glyph.width() * glyph.height() / 4);
  }
}

// Before the first START the preview shows nothing of its own: the scroll box's background, no
// white square.
void TestMainForm::previewEmptyBeforeStart() {
  Do("T");
  const QImage shown = Form1->Image2->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(shown.size(), QSize(105, 105) * Form1->Image2->devicePixelRatioF());
  const QRgb background = Form1->ScrollBox1->viewport()->palette().color(QPalette::Window).rgb();
  QVERIFY(background != qRgb(255, 255, 255));
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (shown.pixel(x, y) != background) QFAIL(qPrintable(QString("preview pixel %1,%2").arg(x).arg(y)));
}

void TestMainForm::emptyOutputPathShowsErrorAndChangesNothing() {
  Do("O");
  ModalDriver driver;
  QString error;
  driver.Then(TypeDirectory("")).Then(Answer(QMessageBox::Yes)).Then(AcceptErrorBox(&error));
  Form1->SpeedButton2->click();
  QVERIFY(driver.Done());
  QCOMPARE(error, QString::fromUtf8("ディレクトリを作成できません"));
  QCOMPARE(Form1->EditOutputDir->text(), outputDir_);
  QVERIFY(!Form1->ButtonStart->isEnabled());
}

QTEST_MAIN(TestMainForm)
#include "tst_main_form.moc"
