// The tile record: the colour transform, exact signatures of real pictures, failures.
#include <QtTest>
#include <random>

#include "catalogue/tile_object.h"
#include "platform/exceptions.h"
#include "test_support.h"

class TestTileObject : public QObject {
  Q_OBJECT
 private slots:
  void transform_data();
  void transform();
  void transformWeightSums();
  void averagesDropRemainderAndIgnoreTopByte();
  void sumsExactOverLongRows_data();
  void sumsExactOverLongRows();
  void signatureMatchesReferenceDecode_data();
  void signatureMatchesReferenceDecode();
  void failureLeavesSignatureUnchanged_data();
  void failureLeavesSignatureUnchanged();
  void loadTileBitmapMatchesReferenceDecode();
};

void TestTileObject::transform_data() {
  QTest::addColumn<int>("red");
  QTest::addColumn<int>("green");
  QTest::addColumn<int>("blue");
  QTest::addColumn<int>("y");
  QTest::addColumn<int>("cb");
  QTest::addColumn<int>("cr");
  QTest::newRow("black") << 0 << 0 << 0 << 0 << 0 << 0;
  QTest::newRow("white") << 255 << 255 << 255 << 4095 * 255 << -2 * 255 << 0;
  QTest::newRow("red") << 255 << 0 << 0 << 1225 * 255 << -692 * 255 << 2048 * 255;
  QTest::newRow("green") << 0 << 255 << 0 << 2404 * 255 << -1358 * 255 << -1715 * 255;
  QTest::newRow("blue") << 0 << 0 << 255 << 466 * 255 << 2048 * 255 << -333 * 255;
  QTest::newRow("grey 100") << 100 << 100 << 100 << 4095 * 100 << -2 * 100 << 0;
  QTest::newRow("mixed 10,20,30") << 10 << 20 << 30 << 74310 << 27360 << -23810;
}

void TestTileObject::transform() {
  QFETCH(int, red);
  QFETCH(int, green);
  QFETCH(int, blue);
  QFETCH(int, y);
  QFETCH(int, cb);
  QFETCH(int, cr);
  QCOMPARE(ColourTransform(red, green, blue), (YCbCr{y, cb, cr}));
}

// The weights sum to 4095, -2 and 0: a unit step of all three channels shows each row's sum.
void TestTileObject::transformWeightSums() {
  const YCbCr zero = ColourTransform(0, 0, 0);
  const YCbCr one = ColourTransform(1, 1, 1);
  QCOMPARE(one.Y - zero.Y, 4095);
  QCOMPARE(one.Cb - zero.Cb, -2);
  QCOMPARE(one.Cr - zero.Cr, 0);
}

void TestTileObject::averagesDropRemainderAndIgnoreTopByte() {
  // Red 0 and 255; the top bytes differ and must change nothing.
  const uint32_t words[] = {0x00000000u, 0xAB00FF10u, 0xFFFF0000u, 0x12000010u};
  ChannelSums sums;
  sums.Add(words, 1);
  sums.Add(words + 2, 1);
  TilePicture tile{"x.jpg"};
  SetSignature(tile, sums);
  QCOMPARE(tile.Red, 127);
  QCOMPARE(tile.Green, 0);
  QCOMPARE(tile.Blue, 0);
  QCOMPARE((YCbCr{tile.Y, tile.Cb, tile.Cr}), ColourTransform(127, 0, 0));

  ChannelSums other;
  other.Add(words + 1, 1);
  other.Add(words + 3, 1);
  TilePicture second{"y.jpg"};
  SetSignature(second, other);
  QCOMPARE(second.Red, 0);
  QCOMPARE(second.Green, 127);
  QCOMPARE(second.Blue, 16);
}

void TestTileObject::sumsExactOverLongRows_data() {
  QTest::addColumn<int>("length");
  QTest::addColumn<bool>("white");
  for (const int length : {1, 255, 256, 257, 513, 65536 + 3}) {
    QTest::addRow("%d white", length) << length << true;
    QTest::addRow("%d random", length) << length << false;
  }
}

// Every channel summed exactly at any length, the largest values included; the top byte never.
void TestTileObject::sumsExactOverLongRows() {
  QFETCH(int, length);
  QFETCH(bool, white);
  std::mt19937 random{uint32_t(length)};
  std::vector<uint32_t> words(static_cast<size_t>(length));
  uint64_t red = 0, green = 0, blue = 0;
  for (uint32_t& w : words) {
    w = white ? 0xFFFFFFu | (random() << 24) : uint32_t(random());
    red += (w >> 16) & 255;
    green += (w >> 8) & 255;
    blue += w & 255;
  }
  ChannelSums sums;
  sums.Add(words.data(), words.size());
  const size_t again = std::min<size_t>(3, words.size());
  sums.Add(words.data(), again);  // a second call adds on
  for (size_t i = 0; i < again; ++i) {
    red += (words[i] >> 16) & 255;
    green += (words[i] >> 8) & 255;
    blue += words[i] & 255;
  }
  QCOMPARE(sums.Red, red);
  QCOMPARE(sums.Green, green);
  QCOMPARE(sums.Blue, blue);
  QCOMPARE(sums.Count, uint64_t(length) + again);
}

void TestTileObject::signatureMatchesReferenceDecode_data() {
  QTest::addColumn<QString>("file");
  QTest::newRow("baseline 4:2:0") << "jpeg/good/ljt-testorig.jpg";
  QTest::newRow("4:4:4") << "jpeg/good/gen-testorig-444.jpg";
  QTest::newRow("4:2:2") << "jpeg/good/gen-testorig-422.jpg";
  QTest::newRow("4:1:1") << "jpeg/good/gen-testorig-411.jpg";
  QTest::newRow("progressive") << "jpeg/good/gen-testorig-progressive.jpg";
  QTest::newRow("arithmetic") << "jpeg/good/ljt-testimgari-arithmetic.jpg";
  QTest::newRow("arithmetic progressive") << "jpeg/good/gen-testorig-arith-progressive.jpg";
  QTest::newRow("greyscale") << "jpeg/good/gen-testorig-grayscale.jpg";
  QTest::newRow("greyscale 2x2 sampling") << "jpeg/odd/jd-grayscale_16x24_sampling2x2.jpg";
  QTest::newRow("RGB colour space") << "jpeg/good/gen-testorig-rgb-colorspace.jpg";
  QTest::newRow("odd size 33x33") << "jpeg/good/jd-restarts.jpg";
  QTest::newRow("650x470 progressive") << "jpeg/good/jd-progressive3.jpg";
  QTest::newRow("one pixel") << "jpeg/good/jd-16bit-qtables.jpg";
  QTest::newRow("truncated") << "jpeg/odd/gen-testorig-truncated-3000.jpg";
}

void TestTileObject::signatureMatchesReferenceDecode() {
  QFETCH(QString, file);
  const std::string path = TestData(file.toStdString());
  RgbPicture reference;
  QVERIFY(ReferenceDecode(path, &reference));
  uint64_t sum[3] = {0, 0, 0};
  for (size_t i = 0; i < reference.Rgb.size(); ++i) sum[i % 3] += reference.Rgb[i];
  const uint64_t count = uint64_t(reference.Width) * uint64_t(reference.Height);

  TilePicture tile{path};
  ComputeSignature(tile);
  QCOMPARE(tile.FileName, path);
  QCOMPARE(uint64_t(tile.Red), sum[0] / count);
  QCOMPARE(uint64_t(tile.Green), sum[1] / count);
  QCOMPARE(uint64_t(tile.Blue), sum[2] / count);
  QCOMPARE((YCbCr{tile.Y, tile.Cb, tile.Cr}), ColourTransform(tile.Red, tile.Green, tile.Blue));
}

void TestTileObject::failureLeavesSignatureUnchanged_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("errorClass");
  QTest::newRow("not a JPEG") << "jpeg/bad/gen-not-a-jpeg.jpg" << "EJPEG";
  QTest::newRow("empty file") << "jpeg/bad/gen-empty.jpg" << "EJPEG";
  QTest::newRow("a bitmap named .jpg") << "jpeg/bad/gen-bmp-named-jpg.jpg" << "EJPEG";
  QTest::newRow("cut in the header") << "jpeg/bad/gen-testorig-truncated-in-header-300.jpg" << "EJPEG";
  QTest::newRow("12-bit") << "jpeg/odd/ljt-testorig12-12bit.jpg" << "EJPEG";
  QTest::newRow("missing file") << "jpeg/good/no-such-file.jpg" << "EFOpenError";
}

void TestTileObject::failureLeavesSignatureUnchanged() {
  QFETCH(QString, file);
  QFETCH(QString, errorClass);
  TilePicture tile{TestData(file.toStdString()), 1, 2, 3, 4, 5, 6};
  QString raised;
  try {
    ComputeSignature(tile);
  } catch (const EFOpenError&) {
    raised = "EFOpenError";
  } catch (const EJPEG&) {
    raised = "EJPEG";
  }
  QCOMPARE(raised, errorClass);
  QCOMPARE(tile.Red, 1);
  QCOMPARE(tile.Green, 2);
  QCOMPARE(tile.Blue, 3);
  QCOMPARE(tile.Y, 4);
  QCOMPARE(tile.Cb, 5);
  QCOMPARE(tile.Cr, 6);
}

// A record whose signature was never computed still loads: only its path is read.
void TestTileObject::loadTileBitmapMatchesReferenceDecode() {
  const std::string path = TestData("jpeg/good/gen-testorig-422.jpg");
  RgbPicture reference;
  QVERIFY(ReferenceDecode(path, &reference));
  const TBitmap bitmap = LoadTileBitmap(TilePicture{path});
  QCOMPARE(bitmap.Width(), reference.Width);
  QCOMPARE(bitmap.Height(), reference.Height);
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      const uint32_t word = bitmap.ScanLine(y)[x];
      const uint8_t* rgb = &reference.Rgb[(size_t(y) * reference.Width + x) * 3];
      if (Red(word) != rgb[0] || Green(word) != rgb[1] || Blue(word) != rgb[2])
        QFAIL(qPrintable(QString("pixel %1,%2 differs").arg(x).arg(y)));
    }
  }
}

QTEST_GUILESS_MAIN(TestTileObject)
#include "tst_tile_object.moc"
