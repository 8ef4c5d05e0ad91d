// Signatures on several threads: the same results as one by one, in catalogue order, and a
// picture that cannot be decoded stops the run there.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/exceptions.h"
#include "signature_pool.h"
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
  void sameAsOneByOne_data();
  void sameAsOneByOne();
  void failureStopsInOrder_data() { sameAsOneByOne_data(); }
  void failureStopsInOrder();
  void emptyRun();
};

void TestSignaturePool::sameAsOneByOne_data() {
  QTest::addColumn<int>("workers");
  for (int workers : {1, 2, 3, 8, 20}) QTest::addRow("%d workers", workers) << workers;
}

void TestSignaturePool::sameAsOneByOne() {
  QFETCH(int, workers);
  QTemporaryDir dir;
  TilePictures pictures = Catalogue(dir);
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

void TestSignaturePool::failureStopsInOrder() {
  QFETCH(int, workers);
  QTemporaryDir dir;
  TilePictures pictures = Catalogue(dir, 3);
  TilePictures expected = pictures;
  for (size_t i = 0; i < 3; ++i) ComputeSignature(expected[i]);
  SignaturePool pool(pictures.begin(), int32_t(pictures.size()), workers);
  for (int32_t i = 0; i < 3; ++i) pool.WaitFor(i);
  QVERIFY_THROWS_EXCEPTION(EJPEG, pool.WaitFor(3));
  for (size_t i = 0; i < 3; ++i) QVERIFY(SameSignature(pictures[i], expected[i]));
  QCOMPARE(pictures[3].Y, 0);  // the failing entry keeps its fields
}

void TestSignaturePool::emptyRun() {
  TilePictures none;
  SignaturePool pool(none.begin(), 0, 4);
  QVERIFY(none.empty());
}

QTEST_GUILESS_MAIN(TestSignaturePool)
#include "tst_signature_pool.moc"
