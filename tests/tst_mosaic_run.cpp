// START and the preview through the real window: the cells a run paints, START's refusals and
// state, a second START, a failing run, closing the window during a run, and one run end to end
// through the dialogs. CTest runs it at the screen scales 1, 1.5 and 2 (QT_SCALE_FACTOR): the
// preview is drawn at the screen's own pixels.
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

#include "main_form.h"
#include "modal_driver.h"
#include "platform/bmp_reader.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/work_pool.h"
#include "progress_dialog.h"
#include "test_support.h"

namespace {

bool Near(uint32_t word, uint32_t colour, int tolerance = 6) {
  return std::abs(Red(word) - Red(colour)) <= tolerance && std::abs(Green(word) - Green(colour)) <= tolerance &&
         std::abs(Blue(word) - Blue(colour)) <= tolerance;
}

bool AllWhite(const TBitmap& surface) {
  for (int y = 0; y < surface.Height(); ++y)
    for (int x = 0; x < surface.Width(); ++x)
      if ((surface.ScanLine(y)[x] & 0xFFFFFF) != 0xFFFFFF) return false;
  return true;
}

// A noisy picture, slow enough to decode that a run of them takes a while.
void WriteNoiseJpeg(const std::string& path, int width, int height, uint32_t seed) {
  TBitmap noise(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) noise.ScanLine(y)[x] = (seed = seed * 1103515245 + 12345) >> 8;
  SaveJpegFile(noise, path);
}

// Runs `action` on the UI thread once, while a run's worker waits there for its first call: the
// paint of tile 1's cell, queued after tile 1 is written and before tile 2 is. Whatever `action`
// does (a modal dialog, closing the window), the run cannot go on or end meanwhile, however fast
// the machine writes tiles.
class DuringFirstWorkerCall : public QObject {
 public:
  DuringFirstWorkerCall(QString firstTile, std::function<void()> action)
      : firstTile_(std::move(firstTile)), action_(std::move(action)) {
    qApp->installEventFilter(this);
  }
  bool Done() const { return done_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A worker's call reaches the UI thread as a queued call to the application object; a run's
    // worker makes none before its first tile exists.
    if (!done_ && watched == qApp && event->type() == QEvent::MetaCall && QFileInfo::exists(firstTile_)) {
      done_ = true;
      action_();
    }
    return false;
  }

 private:
  QString firstTile_;
  std::function<void()> action_;
  bool done_ = false;
};

// The surface's pixel under the point (x, y) of the window's units.
uint32_t PixelAt(const TBitmap& surface, int x, int y) {
  const double ratio = surface.DevicePixelRatio();
  return surface.ScanLine(DevicePixel(y, ratio))[DevicePixel(x, ratio)];
}

// The device pixels of `rect` (in the surface's pixels) as an image.
QImage Region(const TBitmap& surface, const TRect& rect) {
  return surface.Image().copy(rect.Left, rect.Top, rect.Width(), rect.Height()).convertToFormat(QImage::Format_RGB32);
}

// `image` with every pixel enlarged to `size` x `size`: what a 15 x 15 cell blown up would show.
QImage Enlarged(const QImage& image, int size) {
  QImage big(size, size, QImage::Format_RGB32);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      big.setPixel(x, y, image.pixel(int((x + 0.5) * image.width() / size), int((y + 0.5) * image.height() / size)));
  return big;
}

}  // namespace

class TestMosaicRun : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void previewCell_data();
  void previewCell();
  void previewSurface_data();
  void previewSurface();
  void runPaintsEveryCellLeavingTheSeams_data();
  void runPaintsEveryCellLeavingTheSeams();
  void cellsHaveTheScreensPixels();
  void phonePortraitIsPaintedUpright();
  void rescalePreview_data();
  void rescalePreview();
  void previewDrawnAnewOnAnotherScale();
  void secondStartClearsThePreview();
  void startRefuses_data();
  void startRefuses();
  void failedRunIsShown_data();
  void failedRunIsShown();
  void scrollBoxScrollsLargePreview();
  void oneRunAtATime();
  void closingDuringRunStopsAfterTheTile();
  void endToEndThroughTheDialogs();

 private:
  // Sets the window's three inputs directly: the catalogue, the target, the output directory.
  void Prepare(const TilePictures& catalogue, int width, int height, const std::vector<uint32_t>& pixels);
  void StartAndWait();
  // Two large noisy pictures, so that a run takes a while.
  void PrepareSlowRun(int width, int height);

  QTemporaryDir* dir_ = nullptr;
  QString output_;
};

void TestMosaicRun::init() {
  dir_ = new QTemporaryDir;
  output_ = dir_->filePath("out");
  QDir().mkpath(output_);
  Form1 = new TForm1;
  Form2 = new TForm2(Form1);
  Form1->show();
}

void TestMosaicRun::cleanup() {
  WorkPool::LimitForTesting(-1);
  delete Form1;
  Form1 = nullptr;
  Form2 = nullptr;
  delete dir_;
}

void TestMosaicRun::Prepare(const TilePictures& catalogue, int width, int height,
                            const std::vector<uint32_t>& pixels) {
  const std::string target = PathFromText(dir_->filePath("target.bmp"));
  QVERIFY(WriteBmp(target, width, height, pixels));
  TBitmap picture;
  picture = ReadBmpFile(target);
  Form1->Image1->SetPicture(std::move(picture));
  Form1->TargetFileName = target;
  Form1->TilePictures = catalogue;
  Form1->EditBaseDir->setText(dir_->path());
  Form1->EditOutputDir->setText(output_);
  Form1->UpdateStartButton();
  QVERIFY(Form1->ButtonStart->isEnabled());
}

void TestMosaicRun::StartAndWait() {
  Form1->ButtonStart->click();
  QVERIFY(!Form1->ButtonStart->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(Form1->ButtonStart->isEnabled(), 60000);
  // START is enabled by the worker's last call to the UI thread, while the worker still waits for
  // that call: the thread ends just after, a moment that a slow processor makes visible.
  QTRY_VERIFY(Form1->AssignWorker->Finished());
  QVERIFY(!Form1->AssignWorker->FatalException());
}

void TestMosaicRun::previewCell_data() {
  QTest::addColumn<int>("tile");
  QTest::addColumn<int>("width");
  QTest::addColumn<QRect>("cell");  // left, top, right, bottom as a QRect's x, y, and two corners
  QTest::newRow("first") << 1 << 10 << QRect(QPoint(0, 0), QPoint(15, 15));
  QTest::newRow("12th of 10 x 5") << 12 << 10 << QRect(QPoint(16, 16), QPoint(31, 31));
  QTest::newRow("last of 10 x 5") << 50 << 10 << QRect(QPoint(144, 64), QPoint(159, 79));
  QTest::newRow("999th of 40 wide") << 999 << 40 << QRect(QPoint(16 * 38, 16 * 24), QPoint(16 * 38 + 15, 16 * 24 + 15));
  QTest::newRow("second of 1 wide") << 2 << 1 << QRect(QPoint(0, 16), QPoint(15, 31));
}

void TestMosaicRun::previewCell() {
  QFETCH(int, tile);
  QFETCH(int, width);
  QFETCH(QRect, cell);
  const TRect r = PreviewCell(tile, width);
  QCOMPARE(QRect(QPoint(r.Left, r.Top), QPoint(r.Right, r.Bottom)), cell);
  QCOMPARE(r.Width(), 15);
  QCOMPARE(r.Height(), 15);
}

void TestMosaicRun::previewSurface_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<double>("ratio");
  QTest::addColumn<QSize>("surface");  // in device pixels
  QTest::newRow("10 x 5") << 10 << 5 << 1.0 << QSize(160, 80);
  QTest::newRow("40 x 30: the first 25 rows hold 999 cells") << 40 << 30 << 1.0 << QSize(640, 400);
  QTest::newRow("3000 x 2000 photograph: one row of 999 cells") << 3000 << 2000 << 1.0 << QSize(16 * 999, 16);
  QTest::newRow("empty target") << 0 << 0 << 1.0 << QSize(0, 0);
  QTest::newRow("10 x 5 at 125 %") << 10 << 5 << 1.25 << QSize(200, 100);
  QTest::newRow("10 x 5 at 150 %") << 10 << 5 << 1.5 << QSize(240, 120);
  QTest::newRow("40 x 30 at 200 %") << 40 << 30 << 2.0 << QSize(1280, 800);
  QTest::newRow("3000 x 2000 at 200 %") << 3000 << 2000 << 2.0 << QSize(32 * 999, 32);
  QTest::newRow("7 x 3 at 110 %: cells of 17 or 18 pixels") << 7 << 3 << 1.1 << QSize(123, 53);
}

void TestMosaicRun::previewSurface() {
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(double, ratio);
  QFETCH(QSize, surface);
  const TBitmap s = PreviewSurface(width, height, ratio);
  QCOMPARE(QSize(s.Width(), s.Height()), surface);
  if (!s.Empty()) QCOMPARE(s.DevicePixelRatio(), ratio);
  QVERIFY(AllWhite(s));
}

void TestMosaicRun::runPaintsEveryCellLeavingTheSeams_data() {
  QTest::addColumn<int>("threads");  // the threads the system gives (-1: as many as asked for)
  QTest::newRow("on every core") << -1;
  // The worker's own thread, and none for its pool: the worker makes each tile itself.
  QTest::newRow("on the worker's thread alone") << 1;
}

void TestMosaicRun::runPaintsEveryCellLeavingTheSeams() {
  QFETCH(int, threads);
  WorkPool::LimitForTesting(threads);
  const uint32_t red = 0xB02020, blue = 0x2040B0;
  const TilePictures catalogue = {SolidEntry(dir_->filePath("a.jpg").toStdString(), red, 21, 13),
                                  SolidEntry(dir_->filePath("b.jpg").toStdString(), blue, 9, 30)};
  Prepare(catalogue, 3, 2, std::vector<uint32_t>(6, red));
  StartAndWait();
  QCOMPARE(Form1->Image2->size(), QSize(48, 32));
  const TBitmap& surface = Form1->Image2->Picture();
  const double ratio = Form1->Image2->devicePixelRatioF();
  QCOMPARE(surface.DevicePixelRatio(), ratio);
  QCOMPARE(QSize(surface.Width(), surface.Height()), QSize(DevicePixel(48, ratio), DevicePixel(32, ratio)));
  for (int tile = 1; tile <= 6; ++tile) {
    const TRect units = PreviewCell(tile, 3);
    const TRect cell = DeviceRect(units, ratio);
    const TRect whole = DeviceRect({units.Left, units.Top, units.Left + 16, units.Top + 16}, ratio);
    QVERIFY(whole.Right > cell.Right && whole.Bottom > cell.Bottom);  // a seam on the screen
    const uint32_t colour = tile % 2 ? red : blue;  // the picks alternate, red first
    for (int y = whole.Top; y < whole.Bottom; ++y)
      for (int x = whole.Left; x < whole.Right; ++x) {
        const uint32_t word = surface.ScanLine(y)[x];
        const bool seam = x >= cell.Right || y >= cell.Bottom;
        if (seam ? (word & 0xFFFFFF) != 0xFFFFFF : !Near(word, colour))
          QFAIL(qPrintable(QString("tile %1, pixel %2,%3: %4").arg(tile).arg(x).arg(y).arg(word, 8, 16)));
      }
  }
  QCOMPARE(Entries(output_).size(), 6);
}

// Each cell is its pick scaled once, straight into the cell's pixels on the screen: at 150 % and
// 200 % it has the detail that a 15 x 15 cell blown up lacks.
void TestMosaicRun::cellsHaveTheScreensPixels() {
  TilePictures catalogue;
  for (const char* file : {"jpeg/good/ljt-testorig.jpg", "jpeg/good/gen-testorig-grayscale.jpg",
                           "jpeg/good/gen-testorig-progressive.jpg", "jpeg/good/jd-restarts.jpg"}) {
    const QString copy = dir_->filePath(QString("p%1.jpg").arg(catalogue.size()));
    QVERIFY(QFile::copy(QString::fromStdString(TestData(file)), copy));
    catalogue.push_back(TilePicture{copy.toStdString()});
    ComputeSignature(catalogue.back());
  }
  std::vector<uint32_t> pixels;
  for (int i = 0; i < 12; ++i) pixels.push_back(PixelWord(20 * i, 255 - 20 * i, 128));
  Prepare(catalogue, 4, 3, pixels);
  StartAndWait();

  const double ratio = Form1->Image2->devicePixelRatioF();
  const TBitmap& surface = Form1->Image2->Picture();
  QCOMPARE(surface.DevicePixelRatio(), ratio);
  const std::vector<ptrdiff_t> picks = Form1->AssignWorker->Search();
  QCOMPARE(picks.size(), size_t(12));
  for (int tile = 1; tile <= 12; ++tile) {
    const TRect cell = DeviceRect(PreviewCell(tile, 4), ratio);
    QCOMPARE(cell.Width(), DevicePixel(15, ratio));
    const QImage picture = Decoded(catalogue[size_t(picks[size_t(tile - 1)])].FileName);
    const QImage shown = Region(surface, cell);
    QVERIFY2(shown == CellOf(picture, cell.Width()), qPrintable(QString("tile %1 at %2").arg(tile).arg(ratio)));
    if (ratio > 1)
      QVERIFY2(shown != Enlarged(CellOf(picture, 15), cell.Width()), qPrintable(QString("tile %1").arg(tile)));
  }
}

// A phone's portrait photo (landscape pixels, orientation 6): its cell is the upright photo's,
// and its tile keeps the pixels and the tag.
void TestMosaicRun::phonePortraitIsPaintedUpright() {
  const std::string photo = PathFromText(dir_->filePath("portrait.jpg"));
  QVERIFY(WriteFile(photo, WithApp1(ReadFile(TestData("jpeg/good/ljt-testorig.jpg")), CameraExif(6))));
  TilePicture entry{photo};
  ComputeSignature(entry);
  Prepare({entry}, 2, 1, {0x808080, 0x808080});
  StartAndWait();

  const double ratio = Form1->Image2->devicePixelRatioF();
  const TRect cell = DeviceRect(PreviewCell(1, 2), ratio);
  const QImage stored = Decoded(photo);
  const QImage shown = Region(Form1->Image2->Picture(), cell);
  QVERIFY(shown == CellOf(Upright(stored, 6), cell.Width()));
  QVERIFY(shown != CellOf(stored, cell.Width()));
  const std::string tile = TileFileName(PathFromText(output_), 1);
  TJPEGImage jpeg;
  jpeg.LoadFromFile(tile);
  QCOMPARE(QSize(jpeg.Width(), jpeg.Height()), stored.size());
  QCOMPARE(jpeg.Orientation(), 6);
}

void TestMosaicRun::rescalePreview_data() {
  QTest::addColumn<double>("from");
  QTest::addColumn<double>("to");
  QTest::newRow("100 % to 200 %") << 1.0 << 2.0;
  QTest::newRow("200 % to 100 %") << 2.0 << 1.0;
  QTest::newRow("100 % to 150 %") << 1.0 << 1.5;
  QTest::newRow("150 % to 125 %") << 1.5 << 1.25;
  QTest::newRow("110 % to 175 %: cells of unequal widths") << 1.1 << 1.75;
}

// On a screen of another scale each painted cell is drawn anew into its new device rectangle,
// the seams stay white, and a cell not painted stays white.
void TestMosaicRun::rescalePreview() {
  QFETCH(double, from);
  QFETCH(double, to);
  TBitmap before = PreviewSurface(3, 2, from);
  for (int tile = 1; tile <= 5; ++tile) {  // the sixth cell is not painted
    const int size = DeviceRect(PreviewCell(tile, 3), from).Width();
    TBitmap cell(size, size);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) cell.ScanLine(y)[x] = PixelWord(tile * 40, x * 255 / size, y * 255 / size);
    before.StretchDraw(PreviewCell(tile, 3), cell, {0, 0, size, size});
  }
  const TBitmap after = RescalePreview(before, to);
  QCOMPARE(after.DevicePixelRatio(), to);
  QCOMPARE(QSize(after.Width(), after.Height()), QSize(DevicePixel(48, to), DevicePixel(32, to)));
  for (int tile = 1; tile <= 6; ++tile) {
    const TRect units = PreviewCell(tile, 3);
    const TRect old = DeviceRect(units, from);
    const TRect cell = DeviceRect(units, to);
    const TRect whole = DeviceRect({units.Left, units.Top, units.Left + 16, units.Top + 16}, to);
    for (int y = whole.Top; y < whole.Bottom; ++y)
      for (int x = whole.Left; x < whole.Right; ++x) {
        const bool painted = tile <= 5 && x < cell.Right && y < cell.Bottom;
        const uint32_t expected =
            painted ? before.ScanLine(old.Top + int((y - cell.Top + 0.5) * old.Height() / cell.Height()))
                          [old.Left + int((x - cell.Left + 0.5) * old.Width() / cell.Width())]
                    : kWhite;
        if ((after.ScanLine(y)[x] & 0xFFFFFF) != (expected & 0xFFFFFF))
          QFAIL(qPrintable(QString("tile %1, pixel %2,%3").arg(tile).arg(x).arg(y)));
      }
  }
}

// A preview made for another scale (the window moved to another screen) is drawn anew for the
// screen's before it shows, and the run's cells still to come are made for it.
void TestMosaicRun::previewDrawnAnewOnAnotherScale() {
  const TilePictures catalogue = {SolidEntry(dir_->filePath("a.jpg").toStdString(), 0xB02020),
                                  SolidEntry(dir_->filePath("b.jpg").toStdString(), 0x2040B0)};
  Prepare(catalogue, 3, 2, std::vector<uint32_t>(6, 0xB02020));
  StartAndWait();
  const double ratio = Form1->Image2->devicePixelRatioF();
  const double other = ratio == 2 ? 1.5 : 2;
  const TBitmap elsewhere = RescalePreview(Form1->Image2->Picture(), other);
  Form1->Image2->SetPicture(elsewhere);
  Form1->AssignWorker->PreviewScale = other;
  const QImage shown = Form1->Image2->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const TBitmap& now = Form1->Image2->Picture();
  QCOMPARE(now.DevicePixelRatio(), ratio);
  QCOMPARE(Form1->AssignWorker->PreviewScale.Get(), ratio);
  QVERIFY(now.Image() == RescalePreview(elsewhere, ratio).Image());
  QCOMPARE(shown.size(), QSize(48, 32) * ratio);
  QVERIFY(shown == now.Image().convertToFormat(QImage::Format_RGB32));
}

void TestMosaicRun::secondStartClearsThePreview() {
  const TilePictures catalogue = {SolidEntry(dir_->filePath("a.jpg").toStdString(), 0x303030),
                                  SolidEntry(dir_->filePath("b.jpg").toStdString(), 0x606060)};
  Prepare(catalogue, 4, 3, std::vector<uint32_t>(12, 0x303030));
  StartAndWait();
  QVERIFY(!AllWhite(Form1->Image2->Picture()));
  Form1->ButtonStart->click();
  // Before the new run paints anything, the whole preview is white again.
  QVERIFY(AllWhite(Form1->Image2->Picture()));
  QTRY_VERIFY_WITH_TIMEOUT(Form1->ButtonStart->isEnabled(), 60000);
  QVERIFY(!AllWhite(Form1->Image2->Picture()));
}

void TestMosaicRun::startRefuses_data() {
  QTest::addColumn<QString>("fault");
  QTest::addColumn<QString>("message");
  QTest::newRow("empty catalogue") << "catalogue" << "The base picture directory holds no JPEG pictures.";
  QTest::newRow("empty output directory") << "output" << "Choose an output directory.";
  QTest::newRow("no thread for the worker")
      << "thread" << QString::fromUtf8("スレッド作成エラー：") + QString::fromStdString(SystemReason(EAGAIN));
}

void TestMosaicRun::startRefuses() {
  QFETCH(QString, fault);
  QFETCH(QString, message);
  Prepare({SolidEntry(dir_->filePath("a.jpg").toStdString(), 0x303030)}, 1, 1, {0x303030});
  if (fault == "catalogue") {
    Form1->TilePictures.clear();
  } else if (fault == "thread") {
    WorkPool::LimitForTesting(0);
  } else {
    Form1->EditOutputDir->clear();
    Form1->ButtonStart->setEnabled(true);  // as after typing it away once START was enabled
  }
  ModalDriver driver;
  QString shown;
  driver.Then(AcceptErrorBox(&shown));
  Form1->ButtonStart->click();
  QVERIFY(driver.Done());
  QCOMPARE(shown, message);
  QVERIFY(!Form1->AssignWorker);
  QVERIFY(Form1->ButtonStart->isEnabled());
  QVERIFY(Entries(output_).isEmpty());
}

enum class RunFault {
  MissingOutputDirectory,
  DamagedPicture,
  LaterPickDamaged,
  TargetDeleted,
  TileHeldOpen,
  FolderAtATilesName
};
Q_DECLARE_METATYPE(RunFault)

void TestMosaicRun::failedRunIsShown_data() {
  QTest::addColumn<RunFault>("fault");
  QTest::newRow("missing output directory") << RunFault::MissingOutputDirectory;
  QTest::newRow("base picture damaged after measuring") << RunFault::DamagedPicture;
  QTest::newRow("second pick damaged: the first tile stays") << RunFault::LaterPickDamaged;
  QTest::newRow("target deleted after it was opened") << RunFault::TargetDeleted;
  // A tile replaces a file or a link of its name, never anything else: the run stops there.
  QTest::newRow("a folder where the second tile goes") << RunFault::FolderAtATilesName;
#ifdef _WIN32
  QTest::newRow("earlier tile held open by a viewer") << RunFault::TileHeldOpen;
#endif
}

// A run that fails says why in the error box, paints no cell for the failed tile, writes no file
// after it, and gives START back as the box shows, as the end of any run does.
void TestMosaicRun::failedRunIsShown() {
  QFETCH(RunFault, fault);
  const std::string picture = PathFromText(dir_->filePath("a.jpg"));
  const std::string later = PathFromText(dir_->filePath("b.jpg"));
  if (fault == RunFault::LaterPickDamaged || fault == RunFault::FolderAtATilesName)
    Prepare({SolidEntry(picture, 0x303030), SolidEntry(later, 0xC0C0C0)}, 3, 1, {0x303030, 0xC0C0C0, 0x303030});
  else
    Prepare({SolidEntry(picture, 0x303030)}, 2, 1, {0x303030, 0x303030});
  const std::string firstTile = TileFileName(PathFromText(output_), 1);
  std::shared_ptr<void> viewer;
  switch (fault) {
    case RunFault::MissingOutputDirectory: Form1->EditOutputDir->setText(dir_->filePath("missing")); break;
    case RunFault::DamagedPicture: QVERIFY(WriteFile(picture, "no longer a picture")); break;
    case RunFault::LaterPickDamaged: QVERIFY(WriteFile(later, "no longer a picture")); break;
    case RunFault::TargetDeleted: QVERIFY(QFile::remove(TextFromPath(Form1->TargetFileName))); break;
    case RunFault::TileHeldOpen:
      QVERIFY(WriteFile(firstTile, "shown in a viewer"));
      viewer = HoldOpenWithoutDeleteSharing(firstTile);
      QVERIFY(viewer);
      break;
    case RunFault::FolderAtATilesName:
      QVERIFY(QDir().mkpath(TextFromPath(TileFileName(PathFromText(output_), 2))));
      break;
  }

  QString shown;
  bool enabledWithTheBox = false;
  ModalDriver driver;
  driver.Then([&](QWidget* modal) {
    if (!modal || modal->objectName() != "ErrorBox") return false;  // no modal window at this tick
    enabledWithTheBox = Form1->ButtonStart->isEnabled();
    return AcceptErrorBox(&shown)(modal);
  });
  Form1->ButtonStart->click();
  QVERIFY(!Form1->ButtonStart->isEnabled());
  QTRY_VERIFY(Form1->AssignWorker->Finished());
  QVERIFY(driver.Done());
  QVERIFY(enabledWithTheBox);
  switch (fault) {
    case RunFault::MissingOutputDirectory:
      QVERIFY2(shown.contains("tile0001.jpg") &&
                   shown.contains(QString::fromStdString(ReasonFor(Failure::MissingDirectory))),
               qPrintable(shown));
      break;
    case RunFault::DamagedPicture:
      QVERIFY2(shown.startsWith(TextFromPath(picture) + ": ") && shown.size() > int(picture.size()) + 2,
               qPrintable(shown));
      break;
    case RunFault::LaterPickDamaged:
      QVERIFY2(shown.startsWith(TextFromPath(later) + ": ") && shown.size() > int(later.size()) + 2, qPrintable(shown));
      break;
    case RunFault::TargetDeleted:
      QVERIFY2(shown.contains(TextFromPath(Form1->TargetFileName)) &&
                   shown.contains(QString::fromStdString(ReasonFor(Failure::MissingFile))),
               qPrintable(shown));
      break;
    case RunFault::TileHeldOpen: QVERIFY2(shown.contains(TextFromPath(firstTile)), qPrintable(shown)); break;
    case RunFault::FolderAtATilesName:
      QVERIFY2(shown.contains(TextFromPath(TileFileName(PathFromText(output_), 2))) &&
                   shown.contains("Not a regular file: a directory"),
               qPrintable(shown));
      break;
  }
  QVERIFY(Form1->AssignWorker->FatalException());
  QVERIFY(Form1->ButtonStart->isEnabled());
  QVERIFY(!Form1->RunGoingOn());
  QVERIFY(!QFileInfo::exists(dir_->filePath("missing")));
  if (fault == RunFault::LaterPickDamaged || fault == RunFault::FolderAtATilesName) {
    // The tile before the failing one stays, whole, and its cell is painted; no other file.
    const QStringList written = fault == RunFault::LaterPickDamaged ? QStringList{"tile0001.jpg"}
                                                                    : QStringList{"tile0001.jpg", "tile0002.jpg"};
    QCOMPARE(Entries(output_), written);
    QVERIFY(QFileInfo(TextFromPath(TileFileName(PathFromText(output_), 2))).isDir() ==
            (fault == RunFault::FolderAtATilesName));
    QCOMPARE(ReadFile(firstTile), ReferenceEncoding(picture));
    QVERIFY(Near(PixelAt(Form1->Image2->Picture(), 7, 7), 0x303030));
    QCOMPARE(PixelAt(Form1->Image2->Picture(), 16 + 7, 7) & 0xFFFFFF, 0xFFFFFFu);
    return;
  }
  QVERIFY(AllWhite(Form1->Image2->Picture()));
  if (fault == RunFault::TileHeldOpen) {
    QCOMPARE(Entries(output_), QStringList{"tile0001.jpg"});  // no temporary file either
    viewer.reset();
    QCOMPARE(ReadFile(firstTile), QByteArray("shown in a viewer"));
  } else {
    QVERIFY(Entries(output_).isEmpty());
  }
}

void TestMosaicRun::scrollBoxScrollsLargePreview() {
  Prepare({SolidEntry(dir_->filePath("a.jpg").toStdString(), 0x303030)}, 60, 40, std::vector<uint32_t>(2400, 0));
  StartAndWait();
  QCOMPARE(Form1->Image2->size(), QSize(960, 640));
  QVERIFY(Form1->ScrollBox1->horizontalScrollBar()->maximum() > 0);
  QVERIFY(Form1->ScrollBox1->verticalScrollBar()->maximum() > 0);
  QCOMPARE(Entries(output_).size(), 999);
}

void TestMosaicRun::PrepareSlowRun(int width, int height) {
  const std::string a = dir_->filePath("a.jpg").toStdString(), b = dir_->filePath("b.jpg").toStdString();
  WriteNoiseJpeg(a, 1600, 1200, 1);
  WriteNoiseJpeg(b, 1600, 1200, 2);
  // Both entries grey 100: the picks alternate.
  Prepare({TilePicture{a, 100, 100, 100, 409500, -200, 0}, TilePicture{b, 100, 100, 100, 409500, -200, 0}}, width,
          height, std::vector<uint32_t>(size_t(width) * height, Grey(100)));
}

void TestMosaicRun::oneRunAtATime() {
  PrepareSlowRun(4, 4);
  // A command during the run re-evaluates START, which stays disabled while the run goes on.
  bool ranDuringRun = false, startDisabled = false;
  DuringFirstWorkerCall command(output_ + "/tile0001.jpg", [&] {
    ModalDriver driver;
    driver.Then(CancelChooser());
    Form1->SpeedButton2->click();
    ranDuringRun = driver.Done() && Form1->RunGoingOn();
    startDisabled = !Form1->ButtonStart->isEnabled();
  });
  Form1->ButtonStart->click();
  QVERIFY(!Form1->ButtonStart->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(Form1->ButtonStart->isEnabled(), 120000);
  QVERIFY(command.Done());
  QVERIFY(ranDuringRun);
  QVERIFY(startDisabled);
  QCOMPARE(Entries(output_).size(), 16);
}

void TestMosaicRun::closingDuringRunStopsAfterTheTile() {
  PrepareSlowRun(10, 10);
  // Closed while tile 1's cell is on its way to the preview: the worker sees the request as soon
  // as that call returns, and tile 2 is never started.
  bool closed = false;
  DuringFirstWorkerCall closing(output_ + "/tile0001.jpg", [&] { closed = Form1->close(); });
  Form1->ButtonStart->click();
  QTRY_VERIFY_WITH_TIMEOUT(closing.Done(), 60000);
  QVERIFY(closed);
  QVERIFY(!Form1->AssignWorker);
  QCOMPARE(Entries(output_), QStringList{"tile0001.jpg"});  // no later tile, no temporary file
  QVERIFY(IsWholeJpeg((output_ + "/tile0001.jpg").toStdString()));
}

void TestMosaicRun::endToEndThroughTheDialogs() {
  const QString base = dir_->filePath("base");
  QDir().mkpath(base);
  QVERIFY(QFile::copy(QString::fromStdString(TestData("jpeg/good/ljt-testorig.jpg")), base + "/a.jpg"));
  QVERIFY(QFile::copy(QString::fromStdString(TestData("jpeg/good/gen-testorig-grayscale.jpg")), base + "/b.jpg"));
  TilePicture first{(base + "/a.jpg").toStdString()};
  ComputeSignature(first);
  const uint32_t colour = uint32_t(first.Red) << 16 | uint32_t(first.Green) << 8 | uint32_t(first.Blue);
  const std::string target = dir_->filePath("target.bmp").toStdString();
  QVERIFY(WriteBmp(target, 3, 2, std::vector<uint32_t>(6, colour)));
  const QString output = dir_->filePath("new/tiles");

  ModalDriver driver;
  driver.Then(OpenFile(QString::fromStdString(target)));
  Form1->Button1->click();
  driver.Then(TypeDirectory(base));
  Form1->SpeedButton1->click();
  driver.Then(TypeDirectory(output)).Then(Answer(QMessageBox::Yes));
  Form1->SpeedButton2->click();
  QVERIFY(driver.Done());
  QVERIFY(Form1->ButtonStart->isEnabled());
  StartAndWait();

  // The picks alternate, a.jpg first (its own average colour); each tile is its pick re-encoded.
  const QByteArray a = ReferenceEncoding((base + "/a.jpg").toStdString());
  const QByteArray b = ReferenceEncoding((base + "/b.jpg").toStdString());
  QVERIFY(!a.isEmpty() && !b.isEmpty());
  QCOMPARE(Entries(output).size(), 6);
  for (int tile = 1; tile <= 6; ++tile) {
    QVERIFY2(ReadFile(QString::asprintf("%s/tile%04d.jpg", qPrintable(output), tile).toStdString()) ==
                 (tile % 2 ? a : b),
             qPrintable(QString("tile %1").arg(tile)));
    const TRect cell = PreviewCell(tile, 3);
    QVERIFY((PixelAt(Form1->Image2->Picture(), cell.Left + 7, cell.Top + 7) & 0xFFFFFF) != 0xFFFFFF);
  }
  // The scroll box scrolls a preview larger than itself; this one fits.
  QCOMPARE(Form1->Image2->size(), QSize(48, 32));
}

QTEST_MAIN(TestMosaicRun)
#include "tiles/tile_name.h"
#include "tst_mosaic_run.moc"
