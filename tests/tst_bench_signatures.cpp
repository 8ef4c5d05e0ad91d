// varnelle-bench signatures: the catalogue in order with each signature, stopping with status 1
// at the first picture that cannot be decoded.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "catalogue_scan.h"
#include "platform/exceptions.h"
#include "test_support.h"

class TestBenchSignatures : public QObject {
  Q_OBJECT
 private slots:
  void run_data();
  void run();
};

void TestBenchSignatures::run_data() {
  QTest::addColumn<QStringList>("files");  // name=shared test file
  QTest::addColumn<int>("status");
  QTest::newRow("empty directory") << QStringList{} << 0;
  QTest::newRow("three pictures") << QStringList{"b.jpg=jpeg/good/ljt-testorig.jpg",
                                                 "A.JPEG=jpeg/good/gen-testorig-grayscale.jpg",
                                                 "c.jpg=jpeg/good/jd-16bit-qtables.jpg", "notes.txt=README.md"}
                                  << 0;
  QTest::newRow("second of three undecodable")
      << QStringList{"1.jpg=jpeg/good/jd-restarts.jpg", "2.jpg=jpeg/bad/gen-not-a-jpeg.jpg",
                     "3.jpg=jpeg/good/ljt-testorig.jpg"}
      << 1;
}

void TestBenchSignatures::run() {
  QFETCH(QStringList, files);
  QFETCH(int, status);
  QTemporaryDir dir;
  for (const QString& f : files) {
    const QStringList parts = f.split('=');
    QVERIFY(QFile::copy(QString::fromStdString(TestData(parts[1].toStdString())), dir.filePath(parts[0])));
  }

  // What the tool must print, computed with the same scan and signature code.
  TilePictures pictures;
  ScanBaseDirectory(dir.path().toStdString(), pictures);
  QByteArray expected;
  for (TilePicture& tile : pictures) {
    try {
      ComputeSignature(tile);
    } catch (const Exception& e) {
      expected += QByteArray::fromStdString(tile.FileName) + "\terror\t" + e.what() + "\n";
      break;
    }
    expected += QByteArray::fromStdString(tile.FileName) +
                QString::asprintf("\t%d\t%d\t%d\t%d\t%d\t%d\n", tile.Red, tile.Green, tile.Blue, tile.Y, tile.Cb,
                                  tile.Cr)
                    .toUtf8();
  }

  bool ok = false;
  int exitCode = -1;
  const QByteArray out = RunTool(VARNELLE_BENCH, {"signatures", dir.path()}, {}, &ok, &exitCode);
  QVERIFY(ok);
  QCOMPARE(exitCode, status);
  QCOMPARE(out, expected);
  QCOMPARE(out.count('\n'), status == 0 ? qsizetype(pictures.size()) : qsizetype(2));
}

QTEST_GUILESS_MAIN(TestBenchSignatures)
#include "tst_bench_signatures.moc"
