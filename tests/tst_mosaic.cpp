// varnelle-mosaic and the core under it: the target's size and pixels from a photo (upright, each
// pixel the mean of what it covers), the mosaic's layout from a run's tiles (order, the cut of
// wide, tall and square tiles, turned tiles, the cells without a tile), the JPEG written in
// stripes (the bytes of libjpeg's own whole-picture encoding), and every error's message, status
// and the file it does not leave.
#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <cstring>
#ifdef _WIN32
#include <windows.h>

#include "platform/system/windows_text.h"
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "mosaic/cell_maker.h"
#include "mosaic/identical_files.h"
#include "mosaic/mosaic_assembler.h"
#include "mosaic/striped_jpeg_writer.h"
#include "mosaic/target_maker.h"
#include "mosaic/tile_cell.h"
#include "platform/bmp_reader.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/system/file_status.h"
#include "platform/system/replacing_file.h"
#include "platform/work_pool.h"
#include "run/tile_assignment.h"
#include "test_support.h"

namespace {

QImage ImageOf(const TBitmap& bitmap) { return bitmap.Image().convertToFormat(QImage::Format_RGB32); }

// The test's own reduction: box (c, r) of `columns` x `rows` spans the pixels from
// floor(c * width / columns) to the next box's start, and takes their mean, rounded.
QImage BoxMeans(const QImage& picture, int columns, int rows) {
  QImage means(columns, rows, QImage::Format_RGB32);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const int x0 = int(int64_t(c) * picture.width() / columns), x1 = int(int64_t(c + 1) * picture.width() / columns);
      const int y0 = int(int64_t(r) * picture.height() / rows), y1 = int(int64_t(r + 1) * picture.height() / rows);
      int64_t red = 0, green = 0, blue = 0, n = int64_t(x1 - x0) * (y1 - y0);
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          const QRgb p = picture.pixel(x, y);
          red += qRed(p), green += qGreen(p), blue += qBlue(p);
        }
      means.setPixel(c, r, qRgb(int((red + n / 2) / n), int((green + n / 2) / n), int((blue + n / 2) / n)));
    }
  return means;
}

// The mean colour of a rectangle of a picture.
QRgb MeanOf(const QImage& picture, const QRect& rect) {
  return BoxMeans(picture.copy(rect), 1, 1).pixel(0, 0);
}

int Distance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// A picture of flat blocks: `colours` in rows of `across`, each block `block` pixels square.
TBitmap Blocks(const std::vector<uint32_t>& colours, int across, int blockWidth, int blockHeight) {
  const int down = int(colours.size()) / across;
  TBitmap picture(across * blockWidth, down * blockHeight);
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x)
      picture.ScanLine(y)[x] = 0xFF000000u | colours[size_t(y / blockHeight * across + x / blockWidth)];
  return picture;
}

// Pixels that change everywhere, so that a wrong box or a wrong turn shows.
TBitmap Noise(int width, int height, uint32_t seed) {
  TBitmap picture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) picture.ScanLine(y)[x] = (seed = seed * 1103515245u + 12345u) >> 8 | 0xFF000000u;
  return picture;
}

constexpr uint32_t kRed = 0xD02020, kGreen = 0x20B040, kBlue = 0x2040D0, kYellow = 0xE0D020, kCyan = 0x20D0D0,
                   kMagenta = 0xD020D0, kPaleGrey = 0xF0F0F0, kBlack = 0x101010;

struct RunResult {
  int Status = -1;
  QByteArray Out, Errors;
};

RunResult Mosaic(const QStringList& arguments) {
  RunResult result;
  bool ok = false;
  result.Out = RunTool(MosaicProgram(), arguments, {}, &ok, &result.Status, &result.Errors);
  if (!ok) result.Status = -1;
  return result;
}

}  // namespace

class TestMosaic : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void targetSize_data();
  void targetSize();
  void targetSizeFitsAndIsNotDominated();
  void targetPixelsAreTheMeans_data();
  void targetPixelsAreTheMeans();
  void targetThroughTheCommand();
  void stripedWriterIsTheWholeEncoding_data();
  void stripedWriterIsTheWholeEncoding();
  void assembleLaysOutTheCells_data();
  void assembleLaysOutTheCells();
  void cellsWithoutATile();
  void turnedTileIsUpright();
  void identicalTilesShareADecode();
  void errors_data();
  void errors();
  void outputRefusedBeforeAnyWork_data();
  void outputRefusedBeforeAnyWork();
  void outputNameSaysItsFormat_data();
  void outputNameSaysItsFormat();
  void damagedTileStopsTheMosaic_data();
  void damagedTileStopsTheMosaic();
  void killedRunsFileRemoved_data();
  void killedRunsFileRemoved();
  void namesAsTheSystemGivesThem_data();
  void namesAsTheSystemGivesThem();
  void noThreadToBeHad_data();
  void noThreadToBeHad();
#ifdef _WIN32
  void markThatCannotBeTakenBack();
#endif
  void outOfMemoryIsNoTilesFault();

 private:
  std::string Path(const QString& name) const { return PathFromText(dir_->filePath(name)); }
  QString Text(const QString& name) const { return dir_->filePath(name); }
  // A run's files in the test's folder: target.bmp (2 x 2), tiles/tile0001.jpg to 4, photo.png;
  // with `damagedTile`, that tile is no picture.
  void MakeRun(int damagedTile = 0);
  std::unique_ptr<QTemporaryDir> dir_;
};

void TestMosaic::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  WorkPool::LimitForTesting(-1);
}

void TestMosaic::MakeRun(int damagedTile) {
  QVERIFY(WriteBmp(Path("target.bmp"), 2, 2, {kRed, kGreen, kBlue, kYellow}));
  QDir().mkpath(Text("tiles"));
  for (int k = 1; k <= 4; ++k) WriteSolidJpeg(TileFileName(Path("tiles"), k), 20, 20, 0x404040 * uint32_t(k));
  if (damagedTile) QVERIFY(WriteFile(TileFileName(Path("tiles"), damagedTile), "not a picture"));
  QVERIFY(QImage(30, 20, QImage::Format_RGB32).save(Text("photo.png")));
}

void TestMosaic::targetSize_data() {
  QTest::addColumn<QSize>("photo");
  QTest::addColumn<int>("pixels");
  QTest::addColumn<QSize>("expected");
  QTest::newRow("4:3 landscape") << QSize(4000, 3000) << 999 << QSize(36, 27);
  QTest::newRow("4:3 portrait") << QSize(3000, 4000) << 999 << QSize(27, 36);
  // 42 x 23 holds more, but 41 x 23 is nearer 16:9; 42 x 24 does not fit.
  QTest::newRow("16:9") << QSize(1920, 1080) << 999 << QSize(41, 23);
  QTest::newRow("a photo saved as its own target") << QSize(1350, 890) << 999 << QSize(38, 25);
  QTest::newRow("square") << QSize(800, 800) << 999 << QSize(31, 31);
  QTest::newRow("panorama") << QSize(10000, 100) << 999 << QSize(300, 3);
  QTest::newRow("smaller than the target: never enlarged") << QSize(30, 20) << 999 << QSize(30, 20);
  QTest::newRow("one pixel") << QSize(1, 1) << 999 << QSize(1, 1);
  QTest::newRow("one tile") << QSize(4000, 3000) << 1 << QSize(1, 1);
  QTest::newRow("a line") << QSize(1, 65535) << 999 << QSize(1, 999);
  QTest::newRow("many tiles") << QSize(6000, 4000) << 100000 << QSize(387, 258);
}

void TestMosaic::targetSize() {
  QFETCH(QSize, photo);
  QFETCH(int, pixels);
  QFETCH(QSize, expected);
  const TargetSize size = ChooseTargetSize(photo.width(), photo.height(), pixels);
  QCOMPARE(QSize(size.Width, size.Height), expected);
}

// On photos of every shape: the target fits (the pixels, the photo), and no grid one column or one
// row larger fits with a shape as near the photo's.
void TestMosaic::targetSizeFitsAndIsNotDominated() {
  uint32_t seed = 7;
  const auto next = [&seed](int below) { return int((seed = seed * 1103515245u + 12345u) >> 8) % below; };
  const auto error = [](double columns, double rows, double width, double height) {
    const double r = (columns * height) / (rows * width);
    return std::max(r, 1 / r);
  };
  for (int i = 0; i < 3000; ++i) {
    const int width = 1 + next(i % 2 ? 8000 : 60), height = 1 + next(i % 3 ? 8000 : 60), pixels = 1 + next(3000);
    const TargetSize size = ChooseTargetSize(width, height, pixels);
    const QString where = QString("%1 x %2, %3 pixels: %4 x %5").arg(width).arg(height).arg(pixels).arg(size.Width).arg(size.Height);
    QVERIFY2(size.Width >= 1 && size.Height >= 1 && size.Width <= width && size.Height <= height &&
                 int64_t(size.Width) * size.Height <= pixels,
             qPrintable(where));
    const double own = error(size.Width, size.Height, width, height);
    for (const QSize larger : {QSize(size.Width + 1, size.Height), QSize(size.Width, size.Height + 1)}) {
      if (larger.width() > width || larger.height() > height || int64_t(larger.width()) * larger.height() > pixels)
        continue;
      QVERIFY2(error(larger.width(), larger.height(), width, height) > own * (1 + 1e-12), qPrintable(where));
    }
  }
}

void TestMosaic::targetPixelsAreTheMeans_data() {
  QTest::addColumn<QString>("format");
  QTest::addColumn<int>("orientation");
  QTest::newRow("PNG") << "png" << 0;
  QTest::newRow("Windows bitmap") << "bmp" << 0;
  for (int orientation = 0; orientation <= 8; ++orientation) QTest::addRow("JPEG, %d", orientation) << "jpg" << orientation;
}

// Each target pixel is the mean of the photo's pixels it covers, the photo upright: the test's own
// reduction of the decoded pixels, turned by Qt, 7 x 5 boxes of unequal sizes over 61 x 43.
void TestMosaic::targetPixelsAreTheMeans() {
  QFETCH(QString, format);
  QFETCH(int, orientation);
  const TBitmap photo = Noise(61, 43, 99);
  const std::string path = Path("photo." + format);
  QImage upright;
  if (format == "jpg") {
    SaveJpegFile(photo, path);
    QVERIFY(WriteFile(path, WithApp1(ReadFile(path), CameraExif(orientation))));
    upright = Upright(Decoded(path), orientation);
  } else {
    upright = ImageOf(photo);
    QVERIFY(upright.save(TextFromPath(path), format.toLatin1()));
  }
  const TargetSize size = ChooseTargetSize(upright.width(), upright.height(), 35);
  QCOMPARE(QSize(size.Width, size.Height), upright.width() > upright.height() ? QSize(7, 5) : QSize(5, 7));
  const QImage target = ImageOf(ReducePhoto(path, 35));
  QVERIFY(target == BoxMeans(upright, size.Width, size.Height));
}

// The command writes a 24-bit bitmap that the window's reader and Qt's read as the means; it says
// the size and the tile count.
void TestMosaic::targetThroughTheCommand() {
  const std::vector<uint32_t> colours = {kRed, kGreen, kBlue, kYellow, kCyan, kMagenta};
  const QImage photo = ImageOf(Blocks(colours, 3, 40, 40));  // 120 x 80: 3 x 2 blocks
  QVERIFY(photo.save(Text("photo.png")));
  const RunResult run = Mosaic({"target", Text("photo.png"), Text("target.bmp"), "--tiles", "6"});
  QCOMPARE(run.Status, 0);
  QCOMPARE(run.Out, (Text("target.bmp") + ": 3 x 2 pixels, 6 tiles\n").toUtf8());
  const TBitmap target = ReadBmpFile(Path("target.bmp"));
  QCOMPARE(QSize(target.Width(), target.Height()), QSize(3, 2));
  for (int i = 0; i < 6; ++i) QCOMPARE(target.ScanLine(i / 3)[i % 3] & 0xFFFFFF, colours[size_t(i)]);
  QVERIFY(ImageOf(target) == QImage(Text("target.bmp")).convertToFormat(QImage::Format_RGB32));
  const QByteArray bytes = ReadFile(Path("target.bmp"));
  QCOMPARE(int(uchar(bytes[28])), 24);  // bits a pixel

  const RunResult large = Mosaic({"target", Text("photo.png"), Text("large.bmp"), "--tiles", "2000"});
  QCOMPARE(large.Status, 0);
  QCOMPARE(large.Out, (Text("large.bmp") + ": 54 x 36 pixels, 1944 tiles (a run writes the first 999)\n").toUtf8());
}

void TestMosaic::stripedWriterIsTheWholeEncoding_data() {
  QTest::addColumn<QSize>("size");
  QTest::addColumn<int>("workers");
  QTest::newRow("one stripe") << QSize(16, 16) << 2;
  QTest::newRow("a short last stripe, odd width") << QSize(37, 20) << 2;
  QTest::newRow("many stripes") << QSize(100, 331) << 3;
  QTest::newRow("many stripes, one worker") << QSize(100, 331) << 1;
  QTest::newRow("less than a row of MCUs") << QSize(9, 5) << 4;
  QTest::newRow("wide") << QSize(2000, 48) << 4;
}

// The stripes encoded apart and joined are byte for byte libjpeg's encoding of the whole picture
// with a restart marker after every row of MCUs, whatever the number of threads.
void TestMosaic::stripedWriterIsTheWholeEncoding() {
  QFETCH(QSize, size);
  QFETCH(int, workers);
  const TBitmap picture = Noise(size.width(), size.height(), 5);
  JpegEncoder whole(picture.Width(), picture.Height(), kNoOrientation, true);
  for (int y = 0; y < picture.Height(); ++y) whole.WriteRow(picture.ScanLine(y));
  const std::vector<uint8_t> expected = whole.Finish();

  StripedJpegWriter writer(Path("striped.jpg"), picture.Width(), picture.Height(), workers);
  for (int y = 0; y < picture.Height(); y += kStripeRows)
    writer.AddStripe([&picture](int row, uint32_t* words) {
      std::memcpy(words, picture.ScanLine(row), size_t(picture.Width()) * 4);
    });
  writer.Finish();
  const QByteArray written = ReadFile(Path("striped.jpg"));
  QCOMPARE(written, QByteArray(reinterpret_cast<const char*>(expected.data()), qsizetype(expected.size())));
  RgbPicture decoded;
  QVERIFY(ReferenceDecode(Path("striped.jpg"), &decoded));
  QCOMPARE(QSize(decoded.Width, decoded.Height), size);
}

void TestMosaic::assembleLaysOutTheCells_data() {
  QTest::addColumn<int>("cell");
  QTest::addColumn<int>("workers");
  QTest::newRow("cells of 32, reduced") << 32 << 3;
  QTest::newRow("cells of 32, one worker") << 32 << 1;
  QTest::newRow("cells of 96, tiles smaller than their cells") << 96 << 4;
}

// Tiles of each shape, in the order of the target's pixels: a wide one whose middle third is green,
// a tall one whose middle third is cyan, a square one of four quadrants, three flat ones. Each cell
// is in its place, shows the middle square of its tile, and has that square's mean colour; a
// folder holding more tiles than the target has pixels gives the same mosaic (the extra tiles,
// not pictures at all, are never read).
void TestMosaic::assembleLaysOutTheCells() {
  QFETCH(int, cell);
  QFETCH(int, workers);
  QVERIFY(WriteBmp(Path("target.bmp"), 3, 2, {kRed, kGreen, kBlue, kYellow, kCyan, kMagenta}));
  QDir().mkpath(Text("tiles"));
  const auto tile = [&](int k) { return TileFileName(Path("tiles"), k); };
  SaveJpegFile(Blocks({kRed, kGreen, kBlue}, 3, 48, 48), tile(1));       // 144 x 48: wide
  SaveJpegFile(Blocks({kYellow, kCyan, kMagenta}, 1, 48, 48), tile(2));  // 48 x 144: tall
  SaveJpegFile(Blocks({kRed, kGreen, kBlue, kPaleGrey}, 2, 32, 32), tile(3));  // 64 x 64: quadrants
  WriteSolidJpeg(tile(4), 80, 60, kBlack);
  WriteSolidJpeg(tile(5), 60, 80, kPaleGrey);
  WriteSolidJpeg(tile(6), 50, 50, kMagenta);
  QVERIFY(WriteFile(tile(7), "an earlier run's tile? no picture at all"));

  const MosaicLayout layout = AssembleMosaic(Path("target.bmp"), Path("tiles"), Path("mosaic.jpg"), cell, workers);
  QCOMPARE(layout.Columns, 3);
  QCOMPARE(layout.Rows, 2);
  QCOMPARE(layout.Tiles, 6);
  const QImage mosaic = Decoded(Path("mosaic.jpg"));
  QCOMPARE(mosaic.size(), QSize(3 * cell, 2 * cell));
  const auto cellRect = [cell](int k) { return QRect((k - 1) % 3 * cell, (k - 1) / 3 * cell, cell, cell); };
  const int q = cell / 4;  // inside a cell's quadrant, away from its edges
  const auto quadrant = [&](int k, int qx, int qy) {
    const QRect c = cellRect(k);
    return MeanOf(mosaic, QRect(c.x() + q / 2 + qx * 2 * q, c.y() + q / 2 + qy * 2 * q, q, q));
  };
  QVERIFY(Distance(MeanOf(mosaic, cellRect(1).adjusted(2, 2, -2, -2)), 0xFF000000 | kGreen) <= 8);
  QVERIFY(Distance(MeanOf(mosaic, cellRect(2).adjusted(2, 2, -2, -2)), 0xFF000000 | kCyan) <= 8);
  const uint32_t quadrants[4] = {kRed, kGreen, kBlue, kPaleGrey};
  for (int i = 0; i < 4; ++i) QVERIFY2(Distance(quadrant(3, i % 2, i / 2), 0xFF000000 | quadrants[i]) <= 8, qPrintable(QString::number(i)));
  // Each cell's mean is its tile's middle square's, as the test decodes and cuts it.
  for (int k = 1; k <= 6; ++k) {
    const QImage picture = Decoded(tile(k));
    const int side = std::min(picture.width(), picture.height());
    const QRgb expected = MeanOf(picture, QRect((picture.width() - side) / 2, (picture.height() - side) / 2, side, side));
    QVERIFY2(Distance(MeanOf(mosaic, cellRect(k)), expected) <= 4, qPrintable(QString("cell %1").arg(k)));
  }
}

// A target of 1000 pixels has tiles for its first 999: the last cell shows the pixel's own colour.
// Cells of 16 pixels, a JPEG's colour blocks: no cell's colour runs into the next one's.
void TestMosaic::cellsWithoutATile() {
  std::vector<uint32_t> pixels(1000);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 2 ? kYellow : kBlue;
  QVERIFY(WriteBmp(Path("target.bmp"), 40, 25, pixels));
  QDir().mkpath(Text("tiles"));
  WriteSolidJpeg(Path("red.jpg"), 16, 16, kRed);
  WriteSolidJpeg(Path("green.jpg"), 16, 16, kGreen);
  for (int k = 1; k <= 999; ++k)
    QVERIFY(MakeHardLink(Path(k % 2 ? "red.jpg" : "green.jpg"), TileFileName(Path("tiles"), k)) ||
            QFile::copy(Text(k % 2 ? "red.jpg" : "green.jpg"), TextFromPath(TileFileName(Path("tiles"), k))));
  const RunResult run = Mosaic({"assemble", Text("target.bmp"), Text("tiles"), Text("mosaic.jpg"), "--cell", "16"});
  QCOMPARE(run.Status, 0);
  QCOMPARE(run.Out, (Text("mosaic.jpg") + ": 640 x 400 pixels, 40 x 25 cells of 16 pixels, 999 tiles, 1 cell in "
                                          "its target pixel's colour\n").toUtf8());
  // Each cell's middle, where the decoder's smoothing of colour across cells does not reach.
  const QImage mosaic = Decoded(Path("mosaic.jpg"));
  const auto middle = [&](int column, int row) { return MeanOf(mosaic, QRect(16 * column + 4, 16 * row + 4, 8, 8)); };
  QVERIFY(Distance(middle(39, 24), 0xFF000000 | kYellow) <= 6);  // pixel 1000: no tile
  QVERIFY(Distance(middle(38, 24), 0xFF000000 | kRed) <= 6);     // tile 999
  QVERIFY(Distance(middle(0, 0), 0xFF000000 | kRed) <= 6);       // tile 1
  QVERIFY(Distance(middle(1, 0), 0xFF000000 | kGreen) <= 6);     // tile 2
}

// A tile that carries an orientation is put in its cell upright. A 96 x 64 tile (or 64 x 96) for
// a cell of 32 is decoded at half its size, whose middle square is the cell: the test decodes the
// whole tile so, turns it with Qt and cuts the square out. (The program decodes the square's
// columns and rows alone: the same pixels.)
void TestMosaic::turnedTileIsUpright() {
  const std::string tile = TileFileName(Path(""), 1);
  for (const QSize stored : {QSize(96, 64), QSize(64, 96), QSize(160, 64)}) {
    SaveJpegFile(Noise(stored.width(), stored.height(), 3), Path("stored.jpg"));
    QCOMPARE(CellEighths(stored.width(), stored.height(), 32), 4);
    for (int orientation = 0; orientation <= 8; ++orientation) {
      QVERIFY(WriteFile(tile, WithApp1(ReadFile(Path("stored.jpg")), CameraExif(orientation))));
      const QImage upright = Upright(Decoded(tile, 4), orientation);
      const QImage square = upright.copy((upright.width() - 32) / 2, (upright.height() - 32) / 2, 32, 32);
      QVERIFY2(ImageOf(TileCell(tile, 32)) == square,
               qPrintable(QString("%1 x %2, %3").arg(stored.width()).arg(stored.height()).arg(orientation)));
    }
  }
}

// A run's tiles of one pick are the same bytes: found so (and a file of the same size but other
// bytes not), they share one decode while the kept cells fit their bound, and are decoded again
// when they do not; the cells are the same either way.
void TestMosaic::identicalTilesShareADecode() {
  SaveJpegFile(Noise(40, 30, 1), Path("a.jpg"));
  SaveJpegFile(Noise(50, 30, 2), Path("e.jpg"));
  // Other pixels, the same size: the first table's DC quantiser one step coarser (a damaged byte
  // of coded data would not do: a tile whose data is damaged stops the mosaic).
  QByteArray other = ReadFile(Path("a.jpg"));
  const qsizetype table = other.indexOf("\xFF\xDB") + 5;  // after the marker, the length, precision and slot
  QVERIFY(table > 5);
  other[table] = char(other[table] + 1);
  QVERIFY(WriteFile(Path("c.jpg"), other));
  std::vector<std::string> paths;
  for (const char* name : {"a", "a", "c", "c", "e", "a", "c"}) {
    paths.push_back(Path(QString("t%1.jpg").arg(paths.size())));
    QVERIFY(QFile::copy(Text(QString(name) + ".jpg"), TextFromPath(paths.back())));
  }
  const std::vector<size_t> same = IdenticalFiles(paths, 3);
  QCOMPARE(same, (std::vector<size_t>{0, 0, 2, 2, 4, 0, 2}));
  QVERIFY(!(TileCell(paths[0], 16).Image() == TileCell(paths[2], 16).Image()));

  // The cells find the same bytes themselves, as they are made, on one thread or several.
  for (const int workers : {1, 3})
    for (const size_t bound : {kKeptCellBytes, size_t{0}}) {
      CellMaker cells(paths, 16, workers, 7, 7, bound);
      for (size_t k = 0; k < paths.size(); ++k)
        QVERIFY2(cells.Take(k)->Image() == TileCell(paths[k], 16).Image(), qPrintable(QString::number(k)));
      QCOMPARE(cells.Decoded(), bound ? size_t(3) : paths.size());
    }
}

enum class Fault { MissingTile, UnreadableTile, TargetNotABitmap, EmptyTarget, OutputDirectoryMissing,
                   OutputIsADirectory, MosaicTooLarge, MissingPhoto, PhotoNotAPicture, TargetNotWritable, Usage };
Q_DECLARE_METATYPE(Fault)

void TestMosaic::errors_data() {
  QTest::addColumn<Fault>("fault");
  QTest::addColumn<int>("status");
  QTest::newRow("a tile missing") << Fault::MissingTile << 1;
  QTest::newRow("a tile that is no picture") << Fault::UnreadableTile << 1;
  QTest::newRow("a target that is no bitmap") << Fault::TargetNotABitmap << 1;
  QTest::newRow("an empty target") << Fault::EmptyTarget << 1;
  QTest::newRow("the mosaic's folder missing") << Fault::OutputDirectoryMissing << 1;
  QTest::newRow("the mosaic's name a folder's") << Fault::OutputIsADirectory << 1;
  QTest::newRow("a mosaic larger than JPEG holds") << Fault::MosaicTooLarge << 1;
  QTest::newRow("the photo missing") << Fault::MissingPhoto << 1;
  QTest::newRow("a photo that is no picture") << Fault::PhotoNotAPicture << 1;
  QTest::newRow("the target's folder missing") << Fault::TargetNotWritable << 1;
  QTest::newRow("a command it does not know") << Fault::Usage << 2;
}

// Each error: a message naming the file at fault and why, a non-zero status, and no file left
// where the output was to go (an earlier file of its name kept as it was).
void TestMosaic::errors() {
  QFETCH(Fault, fault);
  QFETCH(int, status);
  MakeRun();
  QVERIFY(WriteFile(Path("mosaic.jpg"), "an earlier mosaic"));
  QStringList arguments{"assemble", Text("target.bmp"), Text("tiles"), Text("mosaic.jpg")};
  QString culprit;   // the file the message must name
  QString reason;    // what it must say of it
  QString output = Text("mosaic.jpg");
  const auto targetCommand = [&](const QString& photo, const QString& target) {
    arguments = {"target", photo, target};
    output = target;
  };
  switch (fault) {
    case Fault::MissingTile:
      QFile::remove(TextFromPath(TileFileName(Path("tiles"), 3)));
      culprit = TextFromPath(TileFileName(Path("tiles"), 3));
      reason = QString::fromStdString(ReasonFor(Failure::MissingFile));
      break;
    case Fault::UnreadableTile:
      QVERIFY(WriteFile(TileFileName(Path("tiles"), 4), "not a picture"));
      culprit = TextFromPath(TileFileName(Path("tiles"), 4));
      reason = "Not a JPEG file";
      break;
    case Fault::TargetNotABitmap:
      QVERIFY(QFile::copy(TextFromPath(TileFileName(Path("tiles"), 1)), Text("photo-target.bmp")));
      arguments[1] = culprit = Text("photo-target.bmp");
      reason = QString::fromUtf8(platform_text::kInvalidBitmap);
      break;
    case Fault::EmptyTarget:
      QVERIFY(WriteFile(Path("empty.bmp"), ""));
      arguments[1] = culprit = Text("empty.bmp");
      reason = "no pixels";
      break;
    case Fault::OutputDirectoryMissing:
      arguments[3] = output = culprit = Text("missing/mosaic.jpg");
      reason = QString::fromStdString(ReasonFor(Failure::MissingDirectory));
      break;
    case Fault::OutputIsADirectory:
      QDir().mkpath(Text("folder.jpg"));
      arguments[3] = culprit = Text("folder.jpg");
      output.clear();
      break;
    case Fault::MosaicTooLarge:
      arguments << "--cell" << "40000";
      culprit = Text("target.bmp");
      reason = "cells of 8 to 32750 pixels fit this target";
      break;
    case Fault::MissingPhoto:
      targetCommand(culprit = Text("none.png"), Text("target2.bmp"));
      reason = QString::fromStdString(ReasonFor(Failure::MissingFile));
      break;
    case Fault::PhotoNotAPicture:
      QVERIFY(WriteFile(Path("notes.png"), "just words"));
      targetCommand(culprit = Text("notes.png"), Text("target2.bmp"));
      reason = "Not a picture that can be read";
      break;
    case Fault::TargetNotWritable:
      targetCommand(Text("photo.png"), culprit = Text("missing/target2.bmp"));
      reason = QString::fromStdString(ReasonFor(Failure::MissingDirectory));
      break;
    case Fault::Usage:
      arguments = {"mosaic", Text("target.bmp")};
      reason = "no command mosaic";
      break;
  }
  const QStringList before = Entries(dir_->path());
  const RunResult run = Mosaic(arguments);
  QCOMPARE(run.Status, status);
  const QString errors = QString::fromUtf8(run.Errors);
  QVERIFY2(errors.startsWith("varnelle-mosaic: ") && errors.contains(culprit) && errors.contains(reason),
           qPrintable(errors));
  QVERIFY(run.Out.isEmpty());
  QCOMPARE(Entries(dir_->path()), before);  // nothing new, no temporary file
  QCOMPARE(ReadFile(Path("mosaic.jpg")), QByteArray("an earlier mosaic"));
  if (!output.isEmpty() && output != Text("mosaic.jpg")) QVERIFY(!QFileInfo::exists(output));
}

// What may stand where the output is to go, and what the program must say of it.
enum class Obstacle { ThePhoto, PhotosSecondName, LinkToTheTarget, ATile, TilesSecondName, Folder, NamedPipe, Socket,
                      Device, DeviceName, HeldOpen };
Q_DECLARE_METATYPE(Obstacle)

void TestMosaic::outputRefusedBeforeAnyWork_data() {
  QTest::addColumn<bool>("assemble");
  QTest::addColumn<Obstacle>("obstacle");
  QTest::addColumn<QString>("reason");
  QTest::newRow("target: the photo itself") << false << Obstacle::ThePhoto << "It is the photo";
  QTest::newRow("target: a second name of the photo") << false << Obstacle::PhotosSecondName << "It is the photo";
  QTest::newRow("target: a folder") << false << Obstacle::Folder << "Not a regular file: a directory";
  QTest::newRow("assemble: a tile") << true << Obstacle::ATile << "It is the tile";
  QTest::newRow("assemble: a second name of a tile") << true << Obstacle::TilesSecondName << "It is the tile";
  QTest::newRow("assemble: a folder") << true << Obstacle::Folder << "Not a regular file: a directory";
#ifdef _WIN32
  // Windows gives symbolic links to administrators alone, and has no named pipe, socket or device
  // in a folder: a device is a name (NUL, CON), whatever the folder.
  QTest::newRow("target: NUL") << false << Obstacle::DeviceName << "Not a regular file: a device";
  QTest::newRow("assemble: CON") << true << Obstacle::DeviceName << "Not a regular file: a device";
  // An earlier mosaic shown in a viewer cannot be replaced: known before the work, not after it.
  QTest::newRow("assemble: a file held open") << true << Obstacle::HeldOpen
                                              << QString::fromStdString(WindowsReason(ERROR_SHARING_VIOLATION));
#else
  QTest::newRow("assemble: a link to the target") << true << Obstacle::LinkToTheTarget << "It is the target";
  QTest::newRow("target: a named pipe") << false << Obstacle::NamedPipe << "Not a regular file: a named pipe";
  QTest::newRow("assemble: a socket") << true << Obstacle::Socket << "Not a regular file: a socket";
  // Only root may make a device node: the suite runs as root here and in CI, the package's build
  // as a user of its own (where the named pipe and the socket stand for every kind).
  if (geteuid() == 0)
    QTest::newRow("assemble: a device") << true << Obstacle::Device << "Not a regular file: a character device";
#endif
}

// The output is refused where it would replace an input or something that is no regular file,
// before any work: the run's third tile is no picture, which a check after the work would meet
// first. Every file stays as it was, the obstacle too, and nothing new is left.
void TestMosaic::outputRefusedBeforeAnyWork() {
  QFETCH(bool, assemble);
  QFETCH(Obstacle, obstacle);
  QFETCH(QString, reason);
  const bool sameFile = obstacle == Obstacle::ThePhoto || obstacle == Obstacle::PhotosSecondName;
  MakeRun(sameFile ? 0 : 3);
  std::string photo = Path("photo.png");
  std::string output = Path(assemble ? "mosaic.jpg" : "target2.bmp");
  std::shared_ptr<void> keep;
  switch (obstacle) {
    case Obstacle::ThePhoto:
      photo = output = Path("photo.bmp");
      QVERIFY(WriteBmp(photo, 3, 2, {kRed, kGreen, kBlue, kYellow, kCyan, kMagenta}));
      break;
    case Obstacle::PhotosSecondName: QVERIFY(MakeHardLink(photo, output)); break;
    case Obstacle::LinkToTheTarget: QVERIFY(MakeSymbolicLink(Path("target.bmp"), output)); break;
    case Obstacle::ATile: output = TileFileName(Path("tiles"), 2); break;
    case Obstacle::TilesSecondName: QVERIFY(MakeHardLink(TileFileName(Path("tiles"), 2), output)); break;
    case Obstacle::Folder: QVERIFY(QDir().mkpath(TextFromPath(output))); break;
#ifndef _WIN32
    case Obstacle::NamedPipe: QCOMPARE(mkfifo(output.c_str(), 0644), 0); break;
    case Obstacle::Socket: {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      QVERIFY(output.size() < sizeof address.sun_path);
      std::memcpy(address.sun_path, output.c_str(), output.size());
      QCOMPARE(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      keep = std::shared_ptr<void>(nullptr, [fd](void*) { close(fd); });
      break;
    }
    case Obstacle::Device: QCOMPARE(mknod(output.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); break;  // a null device
#endif
    case Obstacle::DeviceName: output = Path(assemble ? "CON" : "NUL"); break;
    case Obstacle::HeldOpen:
      QVERIFY(WriteFile(output, "an earlier mosaic"));
      keep = HoldOpenWithoutDeleteSharing(output);
      QVERIFY(keep);
      break;
    default: QFAIL("no such obstacle here"); break;
  }
  const QStringList before = Entries(dir_->path());
  const QByteArray inputs = ReadFile(photo) + ReadFile(Path("target.bmp")) + ReadFile(TileFileName(Path("tiles"), 2));
  const std::string standing = WhyNotReplaceable(output);
  try {
    if (assemble)
      AssembleMosaic(Path("target.bmp"), Path("tiles"), output, 16, 2);
    else
      MakeTarget(photo, output, 6);
    QFAIL("written");
  } catch (const EFCreateError& e) {
    QVERIFY2(e.Message().find(output) != std::string::npos && e.Message().find(reason.toStdString()) != std::string::npos,
             e.what());
  }
  QCOMPARE(ReadFile(photo) + ReadFile(Path("target.bmp")) + ReadFile(TileFileName(Path("tiles"), 2)), inputs);
  QCOMPARE(WhyNotReplaceable(output), standing);  // the folder, pipe, socket or device still there
  QCOMPARE(Entries(dir_->path()), before);
}

void TestMosaic::outputNameSaysItsFormat_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("output");
  QTest::addColumn<int>("status");
  QTest::newRow("target as .bmp") << "target" << "t.bmp" << 0;
  QTest::newRow("target as .BMP") << "target" << "t.BMP" << 0;
  QTest::newRow("target as .jpg") << "target" << "t.jpg" << 2;
  QTest::newRow("target with no extension") << "target" << "t" << 2;
  QTest::newRow("target as a folder named .bmp") << "target" << "folder/.bmp" << 2;
  QTest::newRow("mosaic as .jpg") << "assemble" << "m.jpg" << 0;
  QTest::newRow("mosaic as .JPEG") << "assemble" << "m.JPEG" << 0;
  QTest::newRow("mosaic as .png") << "assemble" << "m.png" << 2;
  QTest::newRow("mosaic as .bmp") << "assemble" << "m.bmp" << 2;
}

// The output's name says the format written, or the command line is refused (status 2) with what
// the name takes; nothing is written.
void TestMosaic::outputNameSaysItsFormat() {
  QFETCH(QString, command);
  QFETCH(QString, output);
  QFETCH(int, status);
  MakeRun();
  QDir().mkpath(Text("folder"));
  const QStringList before = Entries(dir_->path());
  const RunResult run = Mosaic(command == "target" ? QStringList{"target", Text("photo.png"), Text(output), "--tiles", "4"}
                                                   : QStringList{"assemble", Text("target.bmp"), Text("tiles"), Text(output),
                                                                 "--cell", "16"});
  QCOMPARE(run.Status, status);
  if (status == 0) {
    QVERIFY(QFileInfo::exists(Text(output)));
    return;
  }
  QVERIFY2(run.Errors.contains(command == "target" ? "its name ends in .bmp" : "its name ends in .jpg or .jpeg"),
           run.Errors.constData());
  QCOMPARE(Entries(dir_->path()), before);
}

void TestMosaic::damagedTileStopsTheMosaic_data() {
  QTest::addColumn<QString>("damage");
  QTest::addColumn<QString>("reason");
  QTest::newRow("cut short in its data") << "half" << "Premature end of JPEG file";
  QTest::newRow("its end marker missing") << "end" << "Premature end of JPEG file";
  QTest::newRow("bytes before its end marker") << "extra" << "extraneous bytes before marker 0xd9";
  // A tall tile's cell is its middle square: the rows below it are read all the same.
  QTest::newRow("cut below the square its cell shows") << "below" << "Premature end of JPEG file";
}

// A tile cut short or whose data libjpeg finds damaged stops the mosaic, naming the tile: no cell of
// grey where the data ran out. (The window decodes the same file as libjpeg makes it up: its rule is
// that codec warnings are ignored.)
void TestMosaic::damagedTileStopsTheMosaic() {
  QFETCH(QString, damage);
  QFETCH(QString, reason);
  MakeRun();
  const std::string tile = TileFileName(Path("tiles"), 2);
  SaveJpegFile(Noise(48, damage == "below" ? 480 : 48, 4), tile);
  QByteArray bytes = ReadFile(tile);
  if (damage == "half") bytes.truncate(bytes.size() / 2 + 300);
  if (damage == "end") bytes.chop(2);
  if (damage == "extra") bytes.insert(bytes.size() - 2, QByteArray(13, 'x'));
  if (damage == "below") bytes.truncate(bytes.size() - bytes.size() / 8);
  QVERIFY(WriteFile(tile, bytes));
  QVERIFY(WriteFile(Path("mosaic.jpg"), "an earlier mosaic"));
  const RunResult run = Mosaic({"assemble", Text("target.bmp"), Text("tiles"), Text("mosaic.jpg"), "--cell", "16"});
  QCOMPARE(run.Status, 1);
  const QString errors = QString::fromUtf8(run.Errors).trimmed();  // a line's end, "\r\n" on Windows
  QVERIFY2(errors.startsWith("varnelle-mosaic: " + TextFromPath(tile) + ": ") && errors.endsWith(reason),
           qPrintable(errors));
  QCOMPARE(ReadFile(Path("mosaic.jpg")), QByteArray("an earlier mosaic"));
  TBitmap decoded;
  TJPEGImage jpeg;
  jpeg.LoadFromFile(tile);
  jpeg.AssignTo(decoded);
  QCOMPARE(decoded.Width(), 48);
}

void TestMosaic::killedRunsFileRemoved_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<int>("nameLength");
  QTest::newRow("target") << "target" << 10;
  QTest::newRow("assemble") << "assemble" << 10;
  // Its temporary name is shortened to fit, and found all the same.
  QTest::newRow("assemble, a name of 250 bytes") << "assemble" << 250;
}

// What a killed run of the same output left (its whole file, under its temporary name) goes with
// the next run; that of another output, or one a running process holds, stays.
void TestMosaic::killedRunsFileRemoved() {
  QFETCH(QString, command);
  QFETCH(int, nameLength);
  MakeRun();
  const QString extension = command == "target" ? ".bmp" : ".jpg";
  const QString name = QString(nameLength - 4, 'm') + extension;
  const std::string left = TemporaryName(Path(name), 0x0123456789abcdefu);
  const std::string other = TemporaryName(Path("other" + extension), 0x0123456789abcdefu);
  const std::string held = TemporaryName(Path(name), 0xfedcba9876543210u);
  for (const std::string& path : {left, other, held}) QVERIFY(WriteFile(path, "a killed run's file"));
  QCOMPARE(FinalNameOf(left.substr(left.find_last_of("/\\") + 1)),
           TemporaryStem(name.toStdString(), NameLimit(PathFromText(dir_->path()))));
  const std::shared_ptr<void> writer = HoldLikeAWritingRun(held);
  QVERIFY(writer);
  const RunResult run = Mosaic(command == "target" ? QStringList{"target", Text("photo.png"), Text(name), "--tiles", "4"}
                                                   : QStringList{"assemble", Text("target.bmp"), Text("tiles"), Text(name),
                                                                 "--cell", "16"});
  QCOMPARE(run.Status, 0);
  QVERIFY(!QFileInfo::exists(TextFromPath(left)));
  QVERIFY(QFileInfo::exists(TextFromPath(other)));
  QVERIFY(QFileInfo::exists(TextFromPath(held)));
  QVERIFY(QFileInfo::exists(Text(name)));
}

void TestMosaic::namesAsTheSystemGivesThem_data() {
  QTest::addColumn<QByteArray>("photo");   // as the system's bytes: on POSIX any but "/" and 0
  QTest::addColumn<QByteArray>("mosaic");
  QTest::addColumn<QString>("reason");     // empty: made
#ifdef _WIN32
  QTest::newRow("beyond the code page") << QByteArray("写真 é.png") << QByteArray("モザイク ß.jpg") << QString();
  const QString tooLong = QString::fromStdString(WindowsReason(206));
#else
  QTest::newRow("Latin-1 bytes") << QByteArray("photo\xe9.png") << QByteArray("mosa\xefque.jpg") << QString();
  const QString tooLong = QString::fromStdString(SystemReason(ENAMETOOLONG));
#endif
  // 255 bytes (units on Windows) is what a name may have; its temporary name fits too.
  QTest::newRow("a name of 255") << QByteArray("photo.png") << QByteArray(251, 'm') + ".jpg" << QString();
  QTest::newRow("a name of 256") << QByteArray("photo.png") << QByteArray(252, 'm') + ".jpg" << tooLong;
}

// Every name the system allows is taken as it gives it: the photo and the target through the
// command line, the mosaic beside them; one longer than a name may be is refused before any work
// (the third tile is no picture), naming it.
void TestMosaic::namesAsTheSystemGivesThem() {
  QFETCH(QByteArray, photo);
  QFETCH(QByteArray, mosaic);
  QFETCH(QString, reason);
  MakeRun(reason.isEmpty() ? 0 : 3);
  const std::string folder = PathFromText(dir_->path());
  const auto named = [&](const QByteArray& name) { return Join(folder, name.toStdString()); };
  QVERIFY(WriteFile(named(photo), ReadFile(Path("photo.png"))));
  const std::string target = named(photo.left(photo.size() - 4) + ".bmp");
  const std::string output = named(mosaic);
#ifdef _WIN32
  const RunResult made = Mosaic({"target", TextFromPath(named(photo)), TextFromPath(target), "--tiles", "4"});
#else
  // QProcess hands arguments over as text: a shell gives the program the bytes themselves.
  const auto quoted = [](const std::string& bytes) {
    QString octal;
    for (const unsigned char c : bytes) octal += QString("\\%1").arg(c, 3, 8, QChar('0'));
    return "\"$(printf '" + octal + "')\"";
  };
  bool ok = false;
  RunResult made;
  made.Out = RunTool("/bin/sh", {"-c", "exec \"$0\" target " + quoted(named(photo)) + " " + quoted(target) + " --tiles 4",
                                 MosaicProgram()}, {}, &ok, &made.Status, &made.Errors);
  QVERIFY(ok);
#endif
  QCOMPARE(made.Status, 0);
  QVERIFY(made.Out.startsWith(QByteArray::fromStdString(target) + ": 2 x 1 pixels"));
  QCOMPARE(ReadBmpSize(target).Width, 2);
  const QStringList before = Entries(dir_->path());
  try {
    AssembleMosaic(Path("target.bmp"), Path("tiles"), output, 16, 2);
    QVERIFY2(reason.isEmpty(), "written");
    QVERIFY(IsWholeJpeg(output));
  } catch (const EFCreateError& e) {
    QVERIFY2(!reason.isEmpty() && e.Message().find(output) != std::string::npos &&
                 e.Message().find(reason.toStdString()) != std::string::npos,
             e.what());
    QCOMPARE(Entries(dir_->path()), before);
  }
  // Qt's clean-up of the folder takes names as text: those that are none go here.
  for (const std::string& path : {named(photo), target, output}) std::remove(path.c_str());
}

void TestMosaic::noThreadToBeHad_data() {
  QTest::addColumn<int>("rows");
  QTest::newRow("2 x 2 tiles") << 2;
  // Cells of 16 on 4 workers: more stripes in line for the encoder (8, of one band each) than bands
  // of cells may be made ahead (5): with no thread, a stripe waiting in line would hold the band
  // that the next cells wait for.
  QTest::newRow("2 x 40 tiles, more stripes than bands ahead") << 40;
}

// A system that gives fewer threads than asked for, or none, gets the same mosaic: made on those it
// gives, or on the program's own thread.
void TestMosaic::noThreadToBeHad() {
  QFETCH(int, rows);
  std::vector<uint32_t> pixels;
  for (int k = 0; k < 2 * rows; ++k) pixels.push_back(0x030507u * uint32_t(k));
  QVERIFY(WriteBmp(Path("target.bmp"), 2, rows, pixels));
  QVERIFY(QDir().mkpath(Text("tiles")));
  for (int k = 1; k <= 2 * rows; ++k) WriteSolidJpeg(TileFileName(Path("tiles"), k), 20, 20, 0x040404u * uint32_t(k));
  AssembleMosaic(Path("target.bmp"), Path("tiles"), Path("all.jpg"), 16, 4);
  for (const int threads : {2, 0}) {
    WorkPool::LimitForTesting(threads);
    const std::string mosaic = Path(QString("threads-%1.jpg").arg(threads));
    AssembleMosaic(Path("target.bmp"), Path("tiles"), mosaic, 16, 4);
    WorkPool::LimitForTesting(-1);
    QCOMPARE(ReadFile(mosaic), ReadFile(Path("all.jpg")));
  }
}

#ifdef _WIN32
// Where Windows cannot take back the mark that deletes an unfinished file (FAT, some shares,
// Debian 12's Wine), the mosaic, streamed out and never held in memory, is written all the same,
// byte for byte, and no temporary file is left. (The mark is Windows' own: Linux names an unnamed
// file instead.)
void TestMosaic::markThatCannotBeTakenBack() {
  MakeRun();
  AssembleMosaic(Path("target.bmp"), Path("tiles"), Path("marked.jpg"), 16, 2);
  ReplacingFile::RefuseTakingBackTheMarkForTesting(true);
  const struct Back {
    ~Back() { ReplacingFile::RefuseTakingBackTheMarkForTesting(false); }
  } back;
  AssembleMosaic(Path("target.bmp"), Path("tiles"), Path("refused.jpg"), 16, 2);
  QCOMPARE(ReadFile(Path("refused.jpg")), ReadFile(Path("marked.jpg")));
  const QStringList left = Entries(dir_->path()).filter(".tmp");
  QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
}
#endif

// Memory that cannot be had is said to be that, never a fault of the tile being made (a cell of
// six million pixels a side: more than any processor's address space holds).
void TestMosaic::outOfMemoryIsNoTilesFault() {
  MakeRun();
  const std::vector<std::string> tiles = {TileFileName(Path("tiles"), 1)};
  CellMaker cells(tiles, 6'000'000, 1, 1, 1);
  try {
    cells.Take(0);
    QFAIL("made");
  } catch (const EOutOfMemory& e) {
    QCOMPARE(e.Message(), std::string("out of memory for a picture of 6000000 x 6000000 pixels"));
  }
}

QTEST_GUILESS_MAIN(TestMosaic)
#include "tiles/tile_name.h"
#include "tst_mosaic.moc"
