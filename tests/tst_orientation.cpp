// EXIF orientation: read from a photograph's Exif segment, carried into its tile as that one tag
// (no camera, no GPS position), the tile's pixels those of the decode, its preview cell upright.
#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

#include "platform/exif_orientation.h"
#include "platform/jpeg.h"
#include "run/tile_transcoder.h"
#include "test_support.h"

namespace {

// What Qt's image reader takes the EXIF orientation to mean, as its documentation words it:
// 5 flips top to bottom, then turns a quarter clockwise; 7 mirrors, then turns.
QImageIOHandler::Transformations QtTransformation(int orientation) {
  switch (orientation) {
    case 2: return QImageIOHandler::TransformationMirror;
    case 3: return QImageIOHandler::TransformationRotate180;
    case 4: return QImageIOHandler::TransformationFlip;
    case 5: return QImageIOHandler::TransformationFlipAndRotate90;
    case 6: return QImageIOHandler::TransformationRotate90;
    case 7: return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8: return QImageIOHandler::TransformationRotate270;
    default: return QImageIOHandler::TransformationNone;
  }
}

}  // namespace

class TestOrientation : public QObject {
  Q_OBJECT
 private slots:
  void readsTheTag_data();
  void readsTheTag();
  void tileCarriesTheTagAlone_data();
  void tileCarriesTheTagAlone();
  void cellIsUpright_data();
  void cellIsUpright();
  void positionsGoBothWays();

 private:
  QTemporaryDir dir_;
};

void TestOrientation::readsTheTag_data() {
  QTest::addColumn<QByteArray>("payload");
  QTest::addColumn<int>("expected");
  const QByteArray camera = CameraExif(6, true);
  QTest::newRow("camera, big-endian") << camera << 6;
  QTest::newRow("camera, little-endian") << CameraExif(8, false) << 8;
  QTest::newRow("no orientation tag") << CameraExif(0) << 0;
  QTest::newRow("a value past 8") << CameraExif(9) << 0;
  QTest::newRow("one written for a tile") << QByteArray(reinterpret_cast<const char*>(ExifOrientationSegment(3).data()), 32)
                                          << 3;
  // The orientation is the directory's third entry: 6 + 8 + 2 + 2 * 12 bytes in, 12 long.
  QTest::newRow("cut short in the orientation's entry") << camera.left(45) << 0;
  QTest::newRow("cut short in the header") << camera.left(10) << 0;
  QByteArray longType = camera;
  longType[43] = 4;  // LONG, not SHORT
  QTest::newRow("the tag of another type") << longType << 0;
  QByteArray farDirectory = camera;
  farDirectory[10] = char(0x7F);  // the directory's offset, far past the end
  QTest::newRow("a directory beyond the end") << farDirectory << 0;
  QByteArray noOrder = camera;
  noOrder[6] = noOrder[7] = 'X';
  QTest::newRow("no byte order") << noOrder << 0;
  QTest::newRow("XMP, not Exif") << QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42) << 0;
  QTest::newRow("empty") << QByteArray() << 0;
}

void TestOrientation::readsTheTag() {
  QFETCH(QByteArray, payload);
  QFETCH(int, expected);
  QCOMPARE(ExifOrientation(reinterpret_cast<const uint8_t*>(payload.constData()), size_t(payload.size())), expected);
}

void TestOrientation::tileCarriesTheTagAlone_data() {
  QTest::addColumn<int>("orientation");
  QTest::addColumn<bool>("bigEndian");
  QTest::addColumn<bool>("exif");
  QTest::newRow("no Exif at all") << 0 << true << false;
  QTest::newRow("camera and GPS, no orientation") << 0 << true << true;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    QTest::addRow("%d, big-endian", orientation) << orientation << true << true;
    QTest::addRow("%d, little-endian", orientation) << orientation << false << true;
  }
}

// A photo's tile carries its orientation and nothing else of its metadata, and is otherwise the
// reference encoding of its pixels; Qt's reader turns it as the photo would be.
void TestOrientation::tileCarriesTheTagAlone() {
  QFETCH(int, orientation);
  QFETCH(bool, bigEndian);
  QFETCH(bool, exif);
  const std::string path = Join(PathFromText(dir_.path()), "photo.jpg");
  QByteArray photo = ReadFile(TestData("jpeg/good/ljt-testorig.jpg"));
  if (exif) photo = WithApp1(photo, CameraExif(orientation, bigEndian));
  QVERIFY(WriteFile(path, photo));
  TJPEGImage jpeg;
  jpeg.LoadFromFile(path);
  QCOMPARE(jpeg.Orientation(), orientation);

  const std::vector<uint8_t> bytes = TranscodeTile(path).Bytes;
  const QByteArray tile(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  QList<int> applications;
  QByteArray app1;
  for (const JpegSegment& segment : JpegSegments(tile)) {
    if (segment.Marker >= 0xE0 && segment.Marker <= 0xEF) applications.append(segment.Marker);
    if (segment.Marker == 0xE1) app1 = segment.Payload;
  }
  const QList<int> expected = orientation ? QList<int>{0xE0, 0xE1} : QList<int>{0xE0};  // JFIF, Exif
  QCOMPARE(applications, expected);
  if (orientation) {
    QCOMPARE(ExifOrientation(reinterpret_cast<const uint8_t*>(app1.constData()), size_t(app1.size())), orientation);
    // One directory of one entry: header, 8 bytes of TIFF header, the count, the entry, no next.
    QCOMPARE(app1.size(), 6 + 8 + 2 + 12 + 4);
    QVERIFY(!tile.contains("PhoneMaker") && !tile.contains("Phone 12"));
  }
  QCOMPARE(WithoutSegments(tile, 0xE1), ReferenceEncoding(path));

  // Qt's JPEG reader, an oracle of the tag's meaning, where Qt has one: the Windows build's Qt is
  // built without it (the program decodes JPEG itself), and its checks above stand alone there.
  if (!QImageReader::supportedImageFormats().contains("jpeg")) return;
  QBuffer buffer;
  buffer.setData(tile);
  QImageReader reader(&buffer, "jpeg");
  QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
  QCOMPARE(reader.transformation(), QtTransformation(orientation));
}

void TestOrientation::cellIsUpright_data() {
  QTest::addColumn<int>("orientation");
  QTest::addColumn<int>("cellPixels");
  for (int orientation = 0; orientation <= 8; ++orientation) QTest::addRow("%d", orientation) << orientation << 15;
  QTest::newRow("6, at 200 %") << 6 << 30;
  QTest::newRow("8, at 150 %") << 8 << 23;
}

// The preview cell is the upright picture's cell, whichever way its pixels are stored.
void TestOrientation::cellIsUpright() {
  QFETCH(int, orientation);
  QFETCH(int, cellPixels);
  // Wide and lopsided: a dark corner at the top left, a ramp each way, so that every turn and
  // mirror gives another cell.
  TBitmap picture(64, 40);
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x)
      picture.ScanLine(y)[x] = x < 12 && y < 8 ? PixelWord(10, 10, 10) : PixelWord(4 * x, 6 * y, 200);
  const std::string plain = Join(PathFromText(dir_.path()), "plain.jpg");
  SaveJpegFile(picture, plain);
  const std::string path = Join(PathFromText(dir_.path()), "tagged.jpg");
  QVERIFY(WriteFile(path, WithApp1(ReadFile(plain), CameraExif(orientation))));

  const QImage stored = Decoded(path);
  const QImage expected = CellOf(Upright(stored, orientation), cellPixels);
  const QImage cell = TranscodeTile(path, cellPixels).Cell.Image().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(cell.size(), QSize(cellPixels, cellPixels));
  QVERIFY(cell == expected);
  if (orientation > 1) QVERIFY(cell != CellOf(stored, cellPixels));
}

// Upright and stored positions are each other's inverse, on a picture that is not square.
void TestOrientation::positionsGoBothWays() {
  for (int orientation = 0; orientation <= 8; ++orientation) {
    const int width = 5, height = 3;
    const int uprightWidth = SwapsSides(orientation) ? height : width;
    const int uprightHeight = SwapsSides(orientation) ? width : height;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const PixelPosition upright = UprightPosition(orientation, width, height, x, y);
        QVERIFY(upright.X >= 0 && upright.X < uprightWidth && upright.Y >= 0 && upright.Y < uprightHeight);
        const PixelPosition back = StoredPosition(orientation, width, height, upright.X, upright.Y);
        QVERIFY2(back.X == x && back.Y == y, qPrintable(QString("%1: %2,%3").arg(orientation).arg(x).arg(y)));
      }
  }
}

QTEST_GUILESS_MAIN(TestOrientation)
#include "tst_orientation.moc"
