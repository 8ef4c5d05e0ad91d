// Picture services: every shared test file against its expected outcome, bitmap pixels against
// an independent reader, file errors, and the canvas operations.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "hostile_jpeg.h"
#include "platform/bmp_reader.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "run/tile_transcoder.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/system/directory.h"
#include "platform/system/windows_text.h"
#endif

namespace {

// Opens `path` with the bitmap reader or reads a JPEG's header, as Open Target and a base picture
// would.
void LoadPicture(const std::string& path, bool bitmap) {
  if (bitmap) {
    TBitmap picture;
    picture = ReadBmpFile(path);
  } else {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
  }
}

// Outcome names of expectations.tsv.
QString Outcome(const std::string& path, int* width, int* height, QString* message) {
  try {
    TBitmap bitmap;
    if (path.ends_with(".bmp")) {
      bitmap = ReadBmpFile(path);
    } else {
      TJPEGImage jpeg;
      jpeg.LoadFromFile(path);
      jpeg.AssignTo(bitmap);
    }
    *width = bitmap.Width();
    *height = bitmap.Height();
    return "ok";
  } catch (const EInvalidGraphic& e) {
    *message = QString::fromStdString(e.Message());
    return "invalid-graphic";
  } catch (const EReadError& e) {
    *message = QString::fromStdString(e.Message());
    return "read-error";
  } catch (const EJPEG& e) {
    *message = QString::fromStdString(e.Message());
    return "jpeg-error";
  }
}

// Where a file allows two outcomes, these bounds decide, consistently:
// - a bitmap whose claimed size exceeds kMaxBitmapPixels is refused as invalid before its
//   pixel data is looked for;
// - a JPEG whose scans pass over its blocks more than kMaxJpegPasses times fails (a progressive
//   flood of 1,000 scans does so long before its count reaches kMaxJpegScans).
const QStringList kAlternativeTaken = {
    "bmp/bad/gen-w65536-h65536-32bpp-headeronly.bmp",
    "jpeg/bad/gen-scanflood-progressive-1000scans.jpg",
};

}  // namespace

class TestPictureServices : public QObject {
  Q_OBJECT
 private slots:
  void expectations_data();
  void expectations();
  void bitmapPixelsMatchQtReader_data();
  void bitmapPixelsMatchQtReader();
  void narrowChannelsAreShifted_data();
  void narrowChannelsAreShifted();
  void greyscaleJpegIsGrey();
  void cmykJpegMatchesItsSource_data();
  void cmykJpegMatchesItsSource();
  void unreadableFileRaisesOpenErrorWithReason_data();
  void unreadableFileRaisesOpenErrorWithReason();
#ifdef _WIN32
  void deviceNamesRefusedAtOnce_data();
  void deviceNamesRefusedAtOnce();
  void diskFilesNamedLikeDevicesAreRead();
  void relativePathsUnderADeepCurrentDirectory();
#endif
  void fillRect();
  void stretchDraw();
  void wholePictureBufferSize_data();
  void wholePictureBufferSize();
  void scanFloodsAreRefused_data();
  void scanFloodsAreRefused();
};

void TestPictureServices::expectations_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("expected");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  const QByteArray table = ReadFile(TestData("expectations.tsv"));
  QVERIFY(!table.isEmpty());
  const QList<QByteArray> lines = table.split('\n');
  int rows = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> f = lines[i].split('\t');
    if (f.size() < 5) continue;
    const QString path = QString::fromUtf8(f[0]);
    QString expected = QString::fromUtf8(f[3]);
    if (expected == "ok-with-warning") expected = "ok";
    if (kAlternativeTaken.contains(path)) expected = QString::fromUtf8(f[4]);
    QTest::newRow(f[0].constData()) << path << expected << f[1].toInt() << f[2].toInt();
    ++rows;
  }
  QVERIFY(rows > 150);
}

void TestPictureServices::expectations() {
  QFETCH(QString, path);
  QFETCH(QString, expected);
  QFETCH(int, width);
  QFETCH(int, height);
  int w = -1, h = -1;
  QString message;
  const QString outcome = Outcome(TestData(path.toStdString()), &w, &h, &message);
  QCOMPARE(outcome, expected);
  if (outcome == "ok") {
    QCOMPARE(w, width);
    QCOMPARE(h, height);
  } else if (outcome == "invalid-graphic") {
    QCOMPARE(message, QString::fromUtf8("ビットマップイメージが不正です"));
  } else if (outcome == "read-error") {
    QCOMPARE(message, QString::fromUtf8("ストリームからの読み込みエラー"));
  } else {
    QVERIFY2(!message.isEmpty(), "an EJPEG carries the codec's message");
  }
}

void TestPictureServices::bitmapPixelsMatchQtReader_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("reference");  // the file Qt reads for the pixels expected
  const char* exact[] = {"pal1.bmp",     "pal1bg.bmp",      "pal1wb.bmp",      "pal4.bmp",       "pal4gs.bmp",
                         "pal4rle.bmp",  "pal8-0.bmp",      "pal8.bmp",        "pal8gs.bmp",     "pal8nonsquare.bmp",
                         "pal8os2.bmp",  "pal8rle.bmp",     "pal8topdown.bmp", "pal8v4.bmp",     "pal8v5.bmp",
                         "pal8w124.bmp", "pal8w125.bmp",    "pal8w126.bmp",    "rgb24.bmp",      "rgb24pal.bmp",
                         "rgb32.bmp",    "ljt-vgl_6434_0018a.bmp"};
  // Not the 16-bit files: Qt's reader changed its rule for narrow channels between releases (6.4
  // shifts 5-bit 31 to 248, 6.8 stretches it to 255). Ours is stated in narrowChannelsAreShifted.
  for (const char* name : exact) QTest::newRow(name) << QString("bmp/good/") + name << QString("bmp/good/") + name;
  // The 32-bit BITFIELDS files hold rgb32.bmp's picture with other masks. Qt's reader takes their
  // words in the processor's byte order (on s390x it shows rgb32bf.bmp's red as black): they are
  // compared with Qt's reading of rgb32.bmp, which holds on every processor.
  for (const char* name : {"rgb32bf.bmp", "rgb32bfdef.bmp"})
    QTest::newRow(name) << QString("bmp/good/") + name << QString("bmp/good/rgb32.bmp");
}

// A bitmap of one row of 16- or 32-bit pixel words, with BITFIELDS masks (none: BI_RGB).
static QByteArray BitfieldsBitmap(int bits, const std::vector<uint32_t>& masks, const std::vector<uint32_t>& words) {
  const int width = static_cast<int>(words.size());
  const int rowBytes = (width * bits / 8 + 3) / 4 * 4;
  const int offBits = 14 + 40 + 4 * static_cast<int>(masks.size());
  QByteArray b;
  auto put = [&b](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b.append(static_cast<char>(value >> (8 * i) & 0xFF));
  };
  b.append("BM");
  put(static_cast<uint32_t>(offBits + rowBytes), 4);
  put(0, 4);
  put(static_cast<uint32_t>(offBits), 4);
  put(40, 4);
  put(static_cast<uint32_t>(width), 4);
  put(1, 4);
  put(1, 2);
  put(static_cast<uint32_t>(bits), 2);
  put(masks.empty() ? 0 : 3, 4);  // BI_RGB or BI_BITFIELDS
  put(static_cast<uint32_t>(rowBytes), 4);
  put(2835, 4);
  put(2835, 4);
  put(0, 4);
  put(0, 4);
  for (uint32_t mask : masks) put(mask, 4);
  for (uint32_t word : words) put(word, bits / 8);
  b.append(QByteArray(rowBytes - width * bits / 8, '\0'));
  return b;
}

// Our rule for channels of other widths than 8 bits, as Windows shows them: a narrower channel is
// shifted up (5-bit 31 becomes 248, not 255; 6-bit 63 becomes 252), a wider one shifted down.
void TestPictureServices::narrowChannelsAreShifted_data() {
  QTest::addColumn<int>("bits");
  QTest::addColumn<std::vector<uint32_t>>("masks");
  QTest::addColumn<uint32_t>("word");
  QTest::addColumn<uint32_t>("expected");  // 0xRRGGBB
  const std::vector<uint32_t> rgb555, rgb565 = {0xF800, 0x07E0, 0x001F}, rgb444 = {0x0F00, 0x00F0, 0x000F},
                                      rgb101010 = {0x3FF00000, 0x000FFC00, 0x000003FF};
  QTest::newRow("5-5-5 white") << 16 << rgb555 << 0x7FFFu << 0xF8F8F8u;
  QTest::newRow("5-5-5 red") << 16 << rgb555 << 0x7C00u << 0xF80000u;
  QTest::newRow("5-5-5 green") << 16 << rgb555 << 0x03E0u << 0x00F800u;
  QTest::newRow("5-5-5 blue") << 16 << rgb555 << 0x001Fu << 0x0000F8u;
  QTest::newRow("5-5-5 one step") << 16 << rgb555 << 0x0421u << 0x080808u;
  QTest::newRow("5-5-5 top bit ignored") << 16 << rgb555 << 0x8000u << 0x000000u;
  QTest::newRow("5-6-5 white") << 16 << rgb565 << 0xFFFFu << 0xF8FCF8u;
  QTest::newRow("5-6-5 green one step") << 16 << rgb565 << 0x0020u << 0x000400u;
  QTest::newRow("4-4-4 white") << 16 << rgb444 << 0x0FFFu << 0xF0F0F0u;
  QTest::newRow("10-10-10 white") << 32 << rgb101010 << 0x3FFFFFFFu << 0xFFFFFFu;
  QTest::newRow("10-10-10 half") << 32 << rgb101010 << (512u << 20 | 256u << 10 | 1023u) << 0x8040FFu;
}

void TestPictureServices::narrowChannelsAreShifted() {
  QFETCH(int, bits);
  QFETCH(std::vector<uint32_t>, masks);
  QFETCH(uint32_t, word);
  QFETCH(uint32_t, expected);
  QTemporaryDir dir;
  const std::string path = PathFromText(dir.filePath("pixel.bmp"));
  QVERIFY(WriteFile(path, BitfieldsBitmap(bits, masks, {word, 0})));
  TBitmap bitmap;
  bitmap = ReadBmpFile(path);
  QCOMPARE(bitmap.Width(), 2);
  QCOMPARE(bitmap.ScanLine(0)[0] & 0xFFFFFF, expected);
  QCOMPARE(bitmap.ScanLine(0)[1] & 0xFFFFFF, 0u);
}

void TestPictureServices::bitmapPixelsMatchQtReader() {
  QFETCH(QString, path);
  QFETCH(QString, reference);
  const std::string file = TestData(path.toStdString());
  const QImage expectedImage =
      QImage(QString::fromStdString(TestData(reference.toStdString())), "BMP").convertToFormat(QImage::Format_RGB32);
  QVERIFY(!expectedImage.isNull());
  TBitmap bitmap;
  bitmap = ReadBmpFile(file);
  QCOMPARE(bitmap.Width(), expectedImage.width());
  QCOMPARE(bitmap.Height(), expectedImage.height());
  for (int y = 0; y < bitmap.Height(); ++y) {
    const auto* expected = reinterpret_cast<const QRgb*>(expectedImage.constScanLine(y));
    for (int x = 0; x < bitmap.Width(); ++x) {
      const uint32_t word = bitmap.ScanLine(y)[x];
      if ((word & 0xFFFFFF) != (expected[x] & 0xFFFFFF))
        QFAIL(qPrintable(QString("pixel %1,%2: %3, expected %4").arg(x).arg(y).arg(word, 8, 16).arg(expected[x], 8, 16)));
    }
  }
}

void TestPictureServices::greyscaleJpegIsGrey() {
  for (const char* name : {"jpeg/good/gen-testorig-grayscale.jpg", "jpeg/good/gen-testorig-gray-progressive.jpg",
                           "jpeg/bad/jd-dc-predictor-overflow.jpg"}) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(TestData(name));
    TBitmap bitmap;
    jpeg.AssignTo(bitmap);
    int greys = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
      for (int x = 0; x < bitmap.Width(); ++x) {
        const uint32_t w = bitmap.ScanLine(y)[x];
        QVERIFY2(Red(w) == Green(w) && Green(w) == Blue(w), name);
        greys += Red(w) != 0;
      }
    QVERIFY2(greys > 0, name);
  }
}

void TestPictureServices::cmykJpegMatchesItsSource_data() {
  QTest::addColumn<QString>("path");
  QTest::newRow("CMYK") << "jpeg/good/gen-testorig-cmyk-adobe.jpg";
  QTest::newRow("YCCK") << "jpeg/good/gen-testorig-ycck-adobe.jpg";
}

// The Adobe CMYK and YCCK files were made from testorig: converted back to RGB they must show
// the same picture, within the losses of the conversions.
void TestPictureServices::cmykJpegMatchesItsSource() {
  QFETCH(QString, path);
  RgbPicture source;
  QVERIFY(ReferenceDecode(TestData("jpeg/good/ljt-testorig.jpg"), &source));
  TJPEGImage jpeg;
  jpeg.LoadFromFile(TestData(path.toStdString()));
  TBitmap bitmap;
  jpeg.AssignTo(bitmap);
  QCOMPARE(bitmap.Width(), source.Width);
  QCOMPARE(bitmap.Height(), source.Height);
  int64_t totalError = 0;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const uint32_t w = bitmap.ScanLine(y)[x];
      const uint8_t* rgb = &source.Rgb[(size_t(y) * source.Width + x) * 3];
      totalError += std::abs(Red(w) - rgb[0]) + std::abs(Green(w) - rgb[1]) + std::abs(Blue(w) - rgb[2]);
    }
  const double meanError = double(totalError) / (3.0 * bitmap.Width() * bitmap.Height());
  QVERIFY2(meanError < 6.0, qPrintable(QString("mean channel error %1").arg(meanError)));
}

void TestPictureServices::unreadableFileRaisesOpenErrorWithReason_data() {
  QTest::addColumn<QString>("kind");  // what stands at the path
  QTest::addColumn<bool>("bitmap");   // read by the bitmap reader, else by the JPEG reader
  for (const QString& kind : QStringList{"missing"} + SpecialFileKinds() + QStringList{"directory"})
    for (bool bitmap : {true, false})
      QTest::addRow("%s, %s", qPrintable(kind), bitmap ? "bitmap" : "jpeg") << kind << bitmap;
}

// Whatever stands at the path, opening returns at once with EFOpenError naming the path: a named
// pipe that nothing writes to would otherwise wait for ever, a device read without end.
void TestPictureServices::unreadableFileRaisesOpenErrorWithReason() {
  QFETCH(QString, kind);
  QFETCH(bool, bitmap);
  QTemporaryDir dir;
  const std::string name = bitmap ? "target.bmp" : "photo.jpg";
  std::string path = Join(PathFromText(dir.path()), name);
  QString reason = QString::fromStdString(ReasonFor(Failure::MissingFile));
  SpecialFile special;
  if (kind == "directory") {
    QVERIFY(QDir().mkdir(TextFromPath(path)));
    reason = "Not a regular file: a directory";
  } else if (kind != "missing") {
    special = MakeSpecialFile(PathFromText(dir.path()), name, kind);
    QVERIFY(!special.Path.empty());
    path = special.Path;
    reason = special.Reason;
  }
  QElapsedTimer timer;
  timer.start();
  try {
    LoadPicture(path, bitmap);
    QFAIL("no error raised");
  } catch (const EFOpenError& e) {
    QCOMPARE(QString::fromStdString(e.Message()),
             QString::fromUtf8("ファイル %1 は開けません。 %2 ").arg(TextFromPath(path), reason));
  }
  QVERIFY2(timer.elapsed() < 1000, qPrintable(QString("took %1 ms").arg(timer.elapsed())));
}

#ifdef _WIN32
void TestPictureServices::deviceNamesRefusedAtOnce_data() {
  QTest::addColumn<QString>("name");  // a device's name, or a path in the device namespace
  for (const char* name : {"NUL", "CON", "COM1", "con.jpg", "dir/aux.bmp", "\\\\.\\C:", "@pipe", "@deep\\NUL"})
    QTest::newRow(name) << name;
}

// Whatever a device's name stands for on this system (the console, a serial port, nothing), it is
// never opened: opening returns at once with EFOpenError naming the path. A name alone, or as
// the last part of a path (under a directory of 250 characters too), is a disk file's name, not
// there; a path in the device namespace (a pipe, a volume) is refused before any call, so the
// pipe's server sees no client.
void TestPictureServices::deviceNamesRefusedAtOnce() {
  QFETCH(QString, name);
  QTemporaryDir dir;
  std::string path;
  SpecialFile pipe;
  if (name == "@pipe") {
    pipe = MakeSpecialFile({}, {}, "pipe");
    QVERIFY(!pipe.Path.empty());
    path = pipe.Path;
  } else if (name.startsWith("@deep")) {
    std::string deep = PathFromText(dir.path());
    while (deep.size() < 250) deep = Join(deep, "a-directory-of-a-deep-tree");
    QVERIFY(MakeDirectories(deep));
    path = Join(deep, "NUL");
  } else {
    path = name.startsWith("\\\\") ? PathFromText(name) : Join(PathFromText(dir.path()), PathFromText(name));
  }
  for (bool bitmap : {true, false}) {
    QElapsedTimer timer;
    timer.start();
    try {
      LoadPicture(path, bitmap);
      QFAIL("a device was read as a picture");
    } catch (const EFOpenError& e) {
      QVERIFY2(e.Message().find(path) != std::string::npos, e.what());
    }
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString("took %1 ms").arg(timer.elapsed())));
  }
  if (pipe.Opened) QCOMPARE(pipe.Opened(), 0);
}

// Disk files named like devices (Windows 11 allows them, and a folder of a Samba share or of WSL
// holds them) are the pictures they hold: listed, and read as those pictures.
void TestPictureServices::diskFilesNamedLikeDevicesAreRead() {
  QTemporaryDir dir;
  const std::string directory = PathFromText(dir.path());
  const QByteArray jpeg = ReadFile(TestData("jpeg/good/jd-restarts.jpg"));
  const QByteArray bmp = ReadFile(TestData("bmp/good/pal8.bmp"));
  const QStringList names{"aux.jpg", "com1.jpg", "con.jpg", "nul", "prn.bmp"};
  for (const QString& name : names) {
    // Made as any program making a file of that name must: through the \\?\ form.
    const HANDLE file = CreateFileW(VerbatimPath(Join(directory, PathFromText(name))).c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(file != INVALID_HANDLE_VALUE);
    const QByteArray& bytes = name.endsWith(".bmp") ? bmp : jpeg;
    DWORD written = 0;
    QVERIFY(WriteFile(file, bytes.constData(), DWORD(bytes.size()), &written, nullptr) && written == DWORD(bytes.size()));
    CloseHandle(file);
  }
  QStringList listed;
  for (const DirectoryEntry& entry : ListDirectory(directory)) listed << QString::fromStdString(entry.Name);
  QCOMPARE(listed, names);
  for (const QString& name : names) {
    const std::string path = Join(directory, PathFromText(name));
    if (name.endsWith(".bmp")) {
      TBitmap picture;
      picture = ReadBmpFile(path);
      QCOMPARE(picture.Width(), 127);
    } else {
      TJPEGImage picture;
      picture.LoadFromFile(path);
      QCOMPARE(picture.Width(), 33);
    }
  }
  for (const QString& name : names) QVERIFY(DeleteFileW(VerbatimPath(Join(directory, PathFromText(name))).c_str()));
}

// A short relative path under a current directory of 250 characters or more is long for the
// system: the target is read, the output directory made and a tile written, whatever the system's
// long-path setting.
void TestPictureServices::relativePathsUnderADeepCurrentDirectory() {
  QTemporaryDir dir;
  std::string deep = PathFromText(dir.path());
  while (deep.size() < 260) deep = Join(deep, "a-directory-of-a-deep-tree");
  QVERIFY(MakeDirectories(deep));
  const QString was = QDir::currentPath();
  if (!SetCurrentDirectoryW(VerbatimPath(deep + "\\").c_str()))
    QSKIP("this system keeps no current directory of that length");
  struct Back {
    QString was;
    ~Back() { QDir::setCurrent(was); }
  } back{was};
  QVERIFY(WriteFile("target.bmp", ReadFile(TestData("bmp/good/pal8.bmp"))));
  TBitmap target;
  target = ReadBmpFile("target.bmp");
  QCOMPARE(target.Width(), 127);
  QVERIFY(MakeDirectories("tiles"));
  QVERIFY(DirectoryExists("tiles"));
  TJPEGImage jpeg;
  jpeg.LoadFromFile(TestData("jpeg/good/jd-restarts.jpg"));
  TBitmap picture;
  jpeg.AssignTo(picture);
  SaveJpegFile(picture, "tiles\\tile0001.jpg");
  QVERIFY(IsWholeJpeg(Join(Join(deep, "tiles"), "tile0001.jpg")));
  QCOMPARE(ListDirectory("tiles").size(), size_t(1));
}
#endif

void TestPictureServices::fillRect() {
  TBitmap bitmap(4, 3);
  bitmap.FillRect({0, 0, 4, 3}, PixelWord(0, 0, 0));
  bitmap.FillRect({1, 1, 3, 2}, kWhite);
  bitmap.FillRect({3, 2, 9, 9}, PixelWord(1, 2, 3));  // clipped at the edge
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint32_t expected = (x == 3 && y == 2)               ? PixelWord(1, 2, 3)
                                : (y == 1 && (x == 1 || x == 2)) ? kWhite
                                                                 : PixelWord(0, 0, 0);
      QCOMPARE(bitmap.ScanLine(y)[x] & 0xFFFFFF, expected & 0xFFFFFF);
    }
}

void TestPictureServices::stretchDraw() {
  // A 4x2 source; its right half (2x2) is scaled onto a 4x4 destination rectangle at 1,1.
  TBitmap source(4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) source.ScanLine(y)[x] = PixelWord(10 * x, 10 * y, 7);
  TBitmap dest(6, 6);
  dest.FillRect({0, 0, 6, 6}, kWhite);
  dest.StretchDraw({1, 1, 5, 5}, source, {2, 0, 4, 2});
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && x < 5 && y >= 1 && y < 5;
      const uint32_t expected = inside ? PixelWord(10 * (2 + (x - 1) / 2), 10 * ((y - 1) / 2), 7) : kWhite;
      QCOMPARE(dest.ScanLine(y)[x] & 0xFFFFFF, expected & 0xFFFFFF);
    }
}

void TestPictureServices::wholePictureBufferSize_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<qint64>("bytes");  // 128 bytes per coefficient block, rounded up to whole MCUs
  QTest::newRow("baseline streams") << "jpeg/good/ljt-testorig.jpg" << qint64(0);
  QTest::newRow("progressive 4:2:0, 227 x 149") << "jpeg/good/gen-testorig-progressive.jpg"
                                                << qint64((30 * 20 + 2 * 15 * 10) * 128);
  QTest::newRow("progressive grey") << "jpeg/good/gen-testorig-gray-progressive.jpg" << qint64(29 * 19 * 128);
  QTest::newRow("progressive 4:4:4, 650 x 470") << "jpeg/good/jd-progressive3.jpg" << qint64(3 * 82 * 59 * 128);
  QTest::newRow("progressive 4:2:0, 64 x 16") << "jpeg/good/jd-non-interleaved-mcu.jpg"
                                             << qint64((8 * 2 + 2 * 4 * 1) * 128);
}

// What a decode takes from the shared buffer budget is known right after the header.
void TestPictureServices::wholePictureBufferSize() {
  QFETCH(QString, file);
  QFETCH(qint64, bytes);
  TJPEGImage jpeg;
  jpeg.LoadFromFile(TestData(file.toStdString()));
  QCOMPARE(qint64(jpeg.BufferBytes()), bytes);
  TBitmap bitmap;
  jpeg.AssignTo(bitmap);  // takes and gives back its share
  QCOMPARE(bitmap.Width(), jpeg.Width());
}

Q_DECLARE_METATYPE(ScanFlood)

void TestPictureServices::scanFloodsAreRefused_data() {
  QTest::addColumn<ScanFlood>("kind");
  QTest::addColumn<QSize>("frame");
  QTest::addColumn<int>("extra");  // scans of one component without data
  QTest::addColumn<bool>("refused");
  for (const auto& [name, kind] : {std::pair{"sequential", ScanFlood::Sequential}, {"progressive", ScanFlood::Progressive}}) {
    QTest::addRow("%s", name) << kind << QSize(640, 480) << 0 << false;
    QTest::addRow("%s, two scans more: a dozen", name) << kind << QSize(640, 480) << 2 << false;
    QTest::addRow("%s, 4,000 scans more", name) << kind << QSize(640, 480) << 4000 << true;
    // Fewer scans than kMaxJpegScans, on a large frame: the work bounds it, not the count.
    QTest::addRow("%s, 490 scans more, 3000 x 2000", name) << kind << QSize(3000, 2000) << 490 << true;
  }
}

// A flood of scans of one component, sequential or progressive, is refused before its work is
// done, by the signature's decode and the tile's transcoding alike; the plain files, and those of a
// dozen scans, decode.
void TestPictureServices::scanFloodsAreRefused() {
  QFETCH(ScanFlood, kind);
  QFETCH(QSize, frame);
  QFETCH(int, extra);
  QFETCH(bool, refused);
  QTemporaryDir dir;
  const std::string path = Join(PathFromText(dir.path()), "flood.jpg");
  const std::vector<uint8_t> bytes = ScanFloodJpeg(frame.width(), frame.height(), extra, kind);
  QVERIFY(WriteFile(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))));
  QString signature, transcoding;
  TilePicture tile{path};
  try {
    ComputeSignature(tile);
  } catch (const EJPEG& e) {
    signature = QString::fromStdString(e.Message());
  }
  try {
    TranscodeTile(path);
  } catch (const EJPEG& e) {
    transcoding = QString::fromStdString(e.Message());
  }
  const QString expected = refused ? "JPEG file needs too many passes" : QString();
  QCOMPARE(signature, expected);
  QCOMPARE(transcoding, expected);
  if (!refused) QVERIFY(tile.Red > 0 && tile.Green > 0);
}

QTEST_GUILESS_MAIN(TestPictureServices)
#include "tst_picture_services.moc"
