// varnelle-bench: `signatures` prints the catalogue in order with each signature, stopping with
// status 1 at the first picture that cannot be decoded (every shared test picture is tried);
// `assign` prints a run's tiles; both give the same bytes on every processor and system.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include "catalogue/catalogue_scan.h"
#include "platform/exceptions.h"
#include "test_support.h"

class TestBench : public QObject {
  Q_OBJECT
 private slots:
  void signatures_data();
  void signatures();
  void everySharedPicture_data();
  void everySharedPicture();
  void assign_data();
  void assign();
  void sameOnEveryProcessor();
};

void TestBench::signatures_data() {
  QTest::addColumn<QStringList>("files");  // name=shared test file, or name=@kind of special file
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
  for (const QString& kind : SpecialFileKinds(true))
    QTest::addRow("a special file (%s) among pictures", qPrintable(kind))
        << QStringList{"a.jpg=jpeg/good/ljt-testorig.jpg", "n.jpg=@" + kind, "z.jpg=jpeg/good/jd-restarts.jpg"} << 1;
}

void TestBench::signatures() {
  QFETCH(QStringList, files);
  QFETCH(int, status);
  QTemporaryDir dir;
  QByteArray specialError;  // the line a file that is not a regular one must end the output with
  SpecialFile special;
  for (const QString& f : files) {
    const QStringList parts = f.split('=');
    if (parts[1].startsWith('@')) {
      special = MakeSpecialFile(PathFromText(dir.path()), parts[0].toStdString(), parts[1].mid(1));
      QVERIFY(!special.Path.empty());
      const std::string& path = special.Path;
      specialError = QByteArray::fromStdString(path + "\terror\tEFOpenError\tファイル " + path + " は開けません。 ") +
                     special.Reason.toUtf8() + " \n";
    } else
      QVERIFY(QFile::copy(QString::fromStdString(TestData(parts[1].toStdString())), dir.filePath(parts[0])));
  }

  // What the tool must print, computed with the same scan and signature code.
  TilePictures pictures;
  ScanBaseDirectory(PathFromText(dir.path()), pictures);
  QByteArray expected;
  for (TilePicture& tile : pictures) {
    try {
      ComputeSignature(tile);
    } catch (const Exception& e) {
      expected += QByteArray::fromStdString(tile.FileName) + "\terror\t" + e.ClassName() + "\t" + e.what() + "\n";
      break;
    }
    expected += QByteArray::fromStdString(tile.FileName) +
                QString::asprintf("\t%d\t%d\t%d\t%d\t%d\t%d\n", tile.Red, tile.Green, tile.Blue, tile.Y, tile.Cb,
                                  tile.Cr)
                    .toUtf8();
  }

  bool ok = false;
  int exitCode = -1;
  QElapsedTimer timer;
  timer.start();
  const QByteArray out = RunTool(BenchProgram(), {"signatures", dir.path()}, {}, &ok, &exitCode);
  QVERIFY(ok);
  QCOMPARE(exitCode, status);
  QCOMPARE(out, expected);
  // Nothing in the directory can keep the tool waiting (the bound leaves room for a loaded machine
  // and a sanitizer build; a pipe that blocked would wait for ever).
  QVERIFY2(timer.elapsed() < 5000, qPrintable(QString("took %1 ms").arg(timer.elapsed())));
  if (!specialError.isEmpty()) QVERIFY2(out.endsWith(specialError), out.constData());
  QCOMPARE(out.count('\n'), status == 0 ? qsizetype(pictures.size()) : qsizetype(2));
}

// Every shared test picture alone in a base directory, through the tool: a good one gives exactly
// the average of djpeg's decode (or, where djpeg cannot give RGB, a signature consistent with its
// average), a bad one its error class and the message the picture services raise, with status 1.
// Bitmaps go in under a .jpg name, as a wrongly named file in a photo collection would.
void TestBench::everySharedPicture_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("outcome");  // "ok" or the error class
  QFile table(QString::fromStdString(TestData("expectations.tsv")));
  QVERIFY(table.open(QIODevice::ReadOnly));
  table.readLine();  // header
  // The alternatives this program takes where a file allows two outcomes (see the picture services' test).
  const QStringList alternativeTaken = {"jpeg/bad/gen-scanflood-progressive-1000scans.jpg"};
  while (!table.atEnd()) {
    const QStringList row = QString::fromUtf8(table.readLine()).trimmed().split('\t');
    if (row.size() < 5) continue;
    const QString& path = row[0];
    QString outcome;
    if (path.startsWith("bmp/")) {
      // A bitmap is not a JPEG, whatever its name; a JPEG named .bmp is one.
      outcome = ReadFile(TestData(path.toStdString())).startsWith("\xFF\xD8") ? "ok" : "EJPEG";
    } else {
      const QString expected = alternativeTaken.contains(path) ? row[4] : row[3];
      outcome = expected.startsWith("ok") ? "ok" : expected == "jpeg-error" ? "EJPEG" : "unexpected " + expected;
    }
    QTest::newRow(qPrintable(path)) << path << outcome;
  }
}

void TestBench::everySharedPicture() {
  QFETCH(QString, file);
  QFETCH(QString, outcome);
  QTemporaryDir dir;
  const QString copy = dir.filePath("picture.jpg");
  QVERIFY(QFile::copy(QString::fromStdString(TestData(file.toStdString())), copy));
  const std::string copyPath = Join(PathFromText(dir.path()), "picture.jpg");  // as the scan names it

  bool ok = false;
  int exitCode = -1;
  const QByteArray out = RunTool(BenchProgram(), {"signatures", dir.path()}, {}, &ok, &exitCode);
  QVERIFY2(ok, "the tool crashed or hung");
  const QList<QByteArray> fields = out.chopped(out.endsWith('\n') ? 1 : 0).split('\t');
  QCOMPARE(fields.value(0), QByteArray::fromStdString(copyPath));

  if (outcome == "ok") {
    QCOMPARE(exitCode, 0);
    QCOMPARE(fields.size(), 7);
    int v[6];
    for (int i = 0; i < 6; ++i) {
      bool number = false;
      v[i] = fields[i + 1].toInt(&number);
      QVERIFY(number);
    }
    QCOMPARE((YCbCr{v[3], v[4], v[5]}), ColourTransform(v[0], v[1], v[2]));
    RgbPicture reference;
    if (ReferenceDecode(copyPath, &reference) && !reference.Rgb.empty()) {
      uint64_t sum[3] = {0, 0, 0};
      for (size_t i = 0; i < reference.Rgb.size(); ++i) sum[i % 3] += reference.Rgb[i];
      const uint64_t count = uint64_t(reference.Width) * uint64_t(reference.Height);
      for (int c = 0; c < 3; ++c) QCOMPARE(uint64_t(v[c]), sum[c] / count);
    } else {
      for (int c = 0; c < 3; ++c) QVERIFY(v[c] >= 0 && v[c] <= 255);  // CMYK: djpeg gives no RGB
    }
  } else {
    QCOMPARE(exitCode, 1);
    QCOMPARE(fields.size(), 4);
    QCOMPARE(fields[1], QByteArray("error"));
    QCOMPARE(QString::fromUtf8(fields[2]), outcome);
    TilePicture tile{copyPath};
    try {
      ComputeSignature(tile);
      QFAIL("the picture decodes in the test's own process");
    } catch (const Exception& e) {
      QVERIFY(!e.Message().empty());
      QCOMPARE(fields[3], QByteArray::fromStdString(e.Message()));
    }
  }
}

void TestBench::assign_data() {
  QTest::addColumn<QStringList>("files");  // name=shared test file
  QTest::addColumn<QString>("output");     // the output directory, under the temporary one
  // %1 stands for the base directory, %2 for its parent, %S for the separator the program puts
  // before a name, %R for the system's reason for a missing directory.
  QTest::addColumn<QString>("expected");
  QTest::addColumn<int>("status");
  const QStringList two = {"a.jpg=jpeg/good/ljt-testorig.jpg", "b.jpg=jpeg/good/gen-testorig-grayscale.jpg"};
  QTest::newRow("two pictures alternate")
      << two << "out"
      << "tile0001.jpg\t0\t%1%Sa.jpg\ntile0002.jpg\t1\t%1%Sb.jpg\ntile0003.jpg\t0\t%1%Sa.jpg\ntile0004.jpg\t1\t%1%Sb.jpg\n"
      << 0;
  QTest::newRow("missing output directory")
      << two << "missing" << "error\tファイル %2/missing%Stile0001.jpg を作成できません。 %R \n" << 1;
  QTest::newRow("undecodable base picture, before any tile")
      << QStringList{"a.jpg=jpeg/good/ljt-testorig.jpg", "b.jpg=jpeg/bad/gen-empty.jpg"} << "out"
      << "error\t%1%Sb.jpg: Empty input file\n" << 1;
  QTest::newRow("no pictures") << QStringList{} << "out"
                               << "error\tThe base picture directory holds no JPEG pictures.\n" << 1;
}

// The target is 2 x 2 pixels of a.jpg's own average colour, so a.jpg is picked first.
void TestBench::assign() {
  QFETCH(QStringList, files);
  QFETCH(QString, output);
  QFETCH(QString, expected);
  QFETCH(int, status);
  QTemporaryDir dir;
  const QString base = dir.filePath("base");
  QDir().mkpath(base);
  QDir().mkpath(dir.filePath("out"));
  for (const QString& f : files) {
    const QStringList parts = f.split('=');
    QVERIFY(QFile::copy(QString::fromStdString(TestData(parts[1].toStdString())), base + "/" + parts[0]));
  }
  TilePicture a{TestData("jpeg/good/ljt-testorig.jpg")};
  ComputeSignature(a);
  const uint32_t colour = uint32_t(a.Red) << 16 | uint32_t(a.Green) << 8 | uint32_t(a.Blue);
  const std::string target = PathFromText(dir.filePath("target.bmp"));
  QVERIFY(WriteBmp(target, 2, 2, std::vector<uint32_t>(4, colour)));

  bool ok = false;
  int exitCode = -1;
  const QByteArray out = RunTool(BenchProgram(), {"assign", base, TextFromPath(target), dir.filePath(output)},
                                 {}, &ok, &exitCode);
  QVERIFY(ok);
  QCOMPARE(QString::fromUtf8(out), expected.replace("%1", base)
                                        .replace("%2", dir.path())
                                        .replace("%S", QString(kPathSeparator))
                                        .replace("%R", QString::fromStdString(ReasonFor(Failure::MissingDirectory))));
  QCOMPARE(exitCode, status);
  const int tiles = status == 0 ? 4 : 0;
  QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::Files).size(), tiles);
}

// What varnelle-bench measures, picks and writes for the suite's valid pictures and a bitmap of
// every colour is what tests/data/reference/bench.txt records: the report of this test made on
// amd64 (VARNELLE_WRITE_REFERENCE=FILE writes it there, then compares), the tiles by their SHA-256.
// The rule is deliberate: a 32-bit or big-endian build (scripts/check-architecture.sh --core),
// arm64's and the Windows build must give the same signatures, picks and tile bytes, the
// pictures' paths taken relative to their folder. (libjpeg-turbo decodes a valid picture to the
// same pixels on every processor; the damaged ones, whose overflowing coefficients each SIMD
// decodes in its own way, are left out.)
void TestBench::sameOnEveryProcessor() {
  const QString base = QString::fromStdString(TestData("jpeg/good"));
  QTemporaryDir tiles;
  bool ok = false;
  int exitCode = -1;
  const QByteArray signatures = RunTool(BenchProgram(), {"signatures", base}, {}, &ok, &exitCode);
  QVERIFY(ok);
  QCOMPARE(exitCode, 0);
  const QByteArray picks =
      RunTool(BenchProgram(), {"assign", base, QString::fromStdString(TestData("bmp/good/rgb24.bmp")), tiles.path()},
              {}, &ok, &exitCode);
  QVERIFY(ok);
  QCOMPARE(exitCode, 0);
  // The tiles of one picture are its same bytes: each picture's SHA-256 once.
  QMap<QByteArray, QByteArray> tileHashes;  // picture -> its tiles' SHA-256
  for (const QByteArray& line : picks.split('\n')) {
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() != 3) continue;
    const QByteArray hash =
        QCryptographicHash::hash(ReadFile(PathFromText(tiles.filePath(QString::fromUtf8(fields[0])))),
                                 QCryptographicHash::Sha256)
            .toHex();
    QVERIFY2(tileHashes.value(fields[2], hash) == hash, line.constData());
    tileHashes[fields[2]] = hash;
  }
  QVERIFY(!tileHashes.isEmpty());
  QByteArray report = "signatures\n" + signatures + "picks\n" + picks + "tiles\n";
  for (auto t = tileHashes.cbegin(); t != tileHashes.cend(); ++t) report += t.key() + '\t' + t.value() + '\n';
  report.replace(base.toUtf8() + QByteArray(1, kPathSeparator), "");
  report.replace(base.toUtf8() + '/', "");

  const QByteArray writeTo = qgetenv("VARNELLE_WRITE_REFERENCE");
  if (!writeTo.isEmpty()) {
    QFile out(QString::fromLocal8Bit(writeTo));
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(report) == report.size());
  }
  const QList<QByteArray> got = report.split('\n');
  const QList<QByteArray> recorded = ReadFile(TestData("reference/bench.txt")).split('\n');
  for (qsizetype i = 0; i < std::max(got.size(), recorded.size()); ++i)
    QVERIFY2(got.value(i) == recorded.value(i),
             qPrintable(QString("line %1: \"%2\", recorded \"%3\"")
                            .arg(i + 1)
                            .arg(QString::fromUtf8(got.value(i)), QString::fromUtf8(recorded.value(i)))));
}

QTEST_GUILESS_MAIN(TestBench)
#include "tst_bench.moc"
