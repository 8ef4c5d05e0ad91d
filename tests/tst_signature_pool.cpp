// Signatures on several threads: the same results as one by one, in catalogue order, and a
// picture that cannot be decoded stops the run there.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "catalogue/signature_pool.h"
#include "hostile_jpeg.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/work_pool.h"
#include "test_support.h"

namespace {

const char* const kPictures[] = {"jpeg/good/ljt-testorig.jpg",      "jpeg/good/gen-testorig-grayscale.jpg",
                                 "jpeg/good/jd-restarts.jpg",       "jpeg/good/jd-progressive3.jpg",
                                 "jpeg/good/gen-testorig-444.jpg",  "jpeg/good/jd-16bit-qtables.jpg",
                                 "jpeg/good/jd-mjpeg.jpg",          "jpeg/good/ljt-testimgari-arithmetic.jpg",
                                 "jpeg/odd/jd-multiple-0xff-before-eoi.jpg"};

TilePictures Catalogue(const QTemporaryDir& dir, int badIndex = -1) {
  TilePictures pictures;
  int i = 0;
  for (const char* file : kPictures) {
    const QString path = dir.filePath(QString("%1.jpg").arg(i));
    QFile::copy(QString::fromStdString(TestData(i == badIndex ? "jpeg/bad/gen-not-a-jpeg.jpg" : file)), path);
    pictures.push_back(TilePicture{path.toStdString()});
    ++i;
  }
  return pictures;
}

bool SameSignature(const TilePicture& a, const TilePicture& b) {
  return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue && a.Y == b.Y && a.Cb == b.Cb && a.Cr == b.Cr;
}

}  // namespace

class TestSignaturePool : public QObject {
  Q_OBJECT
 private slots:
  // The buffer budget is sized once, at its first use, from the processors the process may use:
  // sized here on one, it is the least budget on every machine, and the pictures sized from it
  // below stay the same (sized for 15 processors they were twice as large, and their decodes took
  // the test past its time under emulation).
  void initTestCase() {
    const std::shared_ptr<void> confined = RunOnOneProcessor();
    QVERIFY(confined);
    QCOMPARE(JpegBufferBudget(), kJpegBufferBudgetLeast);
  }
  void cleanup() { WorkPool::LimitForTesting(-1); }
  void sameAsOneByOne_data();
  void sameAsOneByOne();
  void failureStopsInOrder_data();
  void failureStopsInOrder();
  void bufferedPicturesBeyondTheBudget_data();
  void bufferedPicturesBeyondTheBudget();
  void threadsStarted_data();
  void threadsStarted();
  void destroyedWithoutWaiting();
};

// A pool over `pictures` gives each the signature computed one by one, taken in catalogue order;
// `pictures` keep them after the pool.
static void ExpectOneByOne(TilePictures& pictures, int workers) {
  TilePictures expected = pictures;
  for (TilePicture& tile : expected) ComputeSignature(tile);
  {
    SignaturePool pool(pictures.begin(), int32_t(pictures.size()), workers);
    for (int32_t i = 0; i < int32_t(pictures.size()); ++i) {
      pool.WaitFor(i);
      QVERIFY(SameSignature(pictures[size_t(i)], expected[size_t(i)]));
    }
  }
  for (size_t i = 0; i < pictures.size(); ++i) QVERIFY(SameSignature(pictures[i], expected[i]));
}

void TestSignaturePool::sameAsOneByOne_data() {
  QTest::addColumn<int>("workers");
  for (int workers : {1, 2, 3, 8, 20}) QTest::addRow("%d workers", workers) << workers;
}

void TestSignaturePool::sameAsOneByOne() {
  QFETCH(int, workers);
  QTemporaryDir dir;
  TilePictures pictures = Catalogue(dir);
  ExpectOneByOne(pictures, workers);
}

void TestSignaturePool::failureStopsInOrder_data() {
  QTest::addColumn<int>("workers");
  QTest::addColumn<int>("bad");
  for (int workers : {1, 2, 3, 8, 20}) {
    QTest::addRow("%d workers, the 4th bad", workers) << workers << 3;
    // After a progressive picture, which the pool may start out of catalogue order.
    QTest::addRow("%d workers, the 6th bad", workers) << workers << 5;
  }
}

void TestSignaturePool::failureStopsInOrder() {
  QFETCH(int, workers);
  QFETCH(int, bad);
  QTemporaryDir dir;
  TilePictures pictures = Catalogue(dir, bad);
  TilePictures expected = pictures;
  for (int i = 0; i < bad; ++i) ComputeSignature(expected[size_t(i)]);
  SignaturePool pool(pictures.begin(), int32_t(pictures.size()), workers);
  for (int32_t i = 0; i < bad; ++i) pool.WaitFor(i);
  QVERIFY_THROWS_EXCEPTION(EJPEG, pool.WaitFor(bad));
  for (int i = 0; i < bad; ++i) QVERIFY(SameSignature(pictures[size_t(i)], expected[size_t(i)]));
  QCOMPARE(pictures[size_t(bad)].Y, 0);  // the failing entry keeps its fields
}

void TestSignaturePool::bufferedPicturesBeyondTheBudget_data() {
  QTest::addColumn<int>("workers");
  QTest::addColumn<bool>("largeFiles");  // files of kLargeFileBytes or more: their headers read first
  QTest::newRow("8 workers") << 8 << true;
  QTest::newRow("3 workers") << 3 << true;
  QTest::newRow("8 workers, small files") << 8 << false;
}

// Progressive pictures that need a third of the budget each (4:2:0, 3 bytes a pixel; 21 megapixels
// where the budget is 192 MiB): three fill it, so that threads find it full and take other
// pictures meanwhile. Every signature is the one-by-one one, taken in catalogue order, whether
// the pool read their headers first (large files) or met their buffers as they came (small ones).
void TestSignaturePool::bufferedPicturesBeyondTheBudget() {
  QFETCH(int, workers);
  QFETCH(bool, largeFiles);
  QTemporaryDir dir;
  const int side = (int(std::sqrt(double(JpegBufferBudget()) / 9.0)) / 16 + 1) * 16;
  std::vector<uint8_t> large = ScanFloodJpeg(side, side, 0, ScanFlood::Progressive);
  QVERIFY(int64_t(large.size()) < SignaturePool::kLargeFileBytes);
  if (largeFiles) {
    // Made large by comment segments after the start of image, which the decoder skips.
    std::vector<uint8_t> comment{0xFF, 0xFE, 0xFF, 0xFF};
    comment.resize(2 + 0xFFFF, uint8_t{' '});
    while (int64_t(large.size()) < SignaturePool::kLargeFileBytes) large.insert(large.begin() + 2, comment.begin(), comment.end());
  }
  TilePictures pictures;
  for (int i = 0; i < 9; ++i) {
    const QString path = dir.filePath(QString("%1.jpg").arg(i));
    if (i % 3 == 2) {
      QVERIFY(QFile::copy(QString::fromStdString(TestData(kPictures[i % 9])), path));
    } else {
      QVERIFY(WriteFile(path.toStdString(), QByteArray(reinterpret_cast<const char*>(large.data()), qsizetype(large.size()))));
    }
    pictures.push_back(TilePicture{path.toStdString()});
  }
  TJPEGImage header;
  header.LoadFromFile(pictures[0].FileName);
  QVERIFY(header.BufferBytes() * 4 > JpegBufferBudget());
  ExpectOneByOne(pictures, workers);
  // Packed: a large buffered picture at the end of a long catalogue is started as soon as the
  // header pass has found it, long before the catalogue's order would reach it (a pool in that
  // order starts it last). Its header is read in a batch, beside the decodes of the small ones.
  if (!largeFiles) return;
  TilePictures many;
  for (int i = 0; i < 400; ++i) many.push_back(TilePicture{pictures[2 + 3 * (i % 3)].FileName});  // small ones
  const auto firstLarge = int32_t(many.size());
  for (int i = 0; i < 3; ++i) many.push_back(TilePicture{pictures[size_t(i)].FileName});
  SignaturePool pool(many.begin(), int32_t(many.size()), workers);
  for (int32_t i = 0; i < int32_t(many.size()); ++i) pool.WaitFor(i);
  const std::vector<int32_t> started = pool.StartedForTesting();
  const auto position = std::find_if(started.begin(), started.end(), [&](int32_t i) { return i >= firstLarge; });
  QVERIFY(position != started.end());
  QVERIFY2(position - started.begin() < 300, qPrintable(QString::number(position - started.begin())));
}

void TestSignaturePool::threadsStarted_data() {
  QTest::addColumn<int>("entries");
  QTest::addColumn<int>("workers");
  QTest::addColumn<int>("limit");    // the threads the system gives (-1: as many as asked for)
  QTest::addColumn<int>("threads");
  QTest::newRow("no entries, one worker") << 0 << 1 << -1 << 0;
  QTest::newRow("no entries, four workers") << 0 << 4 << -1 << 0;
  QTest::newRow("fewer entries than workers") << 2 << 8 << -1 << 2;
  QTest::newRow("more entries than workers") << 9 << 3 << -1 << 3;
  QTest::newRow("no worker asked for still works") << 9 << 0 << -1 << 1;
  QTest::newRow("the system gives two of eight") << 9 << 8 << 2 << 2;
  // The caller's own thread, in WaitFor, does the work.
  QTest::newRow("the system gives none") << 9 << 8 << 0 << 0;
}

// A pool starts no thread it has no entry for; one over no entries needs no WaitFor, and its
// destructor returns. Where the system gives fewer threads than asked for, those it gives do the
// work; where it gives none, the thread that waits for the signatures does.
void TestSignaturePool::threadsStarted() {
  QFETCH(int, entries);
  QFETCH(int, workers);
  QFETCH(int, limit);
  QFETCH(int, threads);
  QTemporaryDir dir;
  TilePictures pictures = Catalogue(dir);
  pictures.resize(size_t(entries));
  TilePictures expected = pictures;
  for (TilePicture& tile : expected) ComputeSignature(tile);
  WorkPool::LimitForTesting(limit);
  {
    SignaturePool pool(pictures.begin(), entries, workers);
    QCOMPARE(pool.Threads(), threads);
    for (int32_t i = 0; i < entries; ++i) pool.WaitFor(i);
  }
  for (size_t i = 0; i < pictures.size(); ++i) QVERIFY(SameSignature(pictures[i], expected[i]));
}

// Destroyed before anything was waited for, the pool stops handing out entries and returns;
// every entry holds either its whole signature or its fields as they were.
void TestSignaturePool::destroyedWithoutWaiting() {
  QTemporaryDir dir;
  TilePictures pictures = Catalogue(dir);
  TilePictures expected = pictures;
  for (TilePicture& tile : expected) ComputeSignature(tile);
  { SignaturePool pool(pictures.begin(), int32_t(pictures.size()), 2); }
  for (size_t i = 0; i < pictures.size(); ++i)
    QVERIFY(SameSignature(pictures[i], expected[i]) || SameSignature(pictures[i], TilePicture{pictures[i].FileName}));
}

QTEST_GUILESS_MAIN(TestSignaturePool)
#include "tst_signature_pool.moc"
