// The fuzzing harnesses' bodies over every input kept in fuzz/regressions (inputs that once
// crashed or misbehaved) and over every shared test picture of the harness's kind. Under the
// sanitizer build a read out of bounds, a leak or undefined behaviour fails the run; in every
// build an escaping exception or a crash does.
#include <QDir>
#include <QDirIterator>
#include <QtTest>
#include <limits>

#include "fuzz_targets.h"
#include "test_support.h"

class TestFuzzRegressions : public QObject {
  Q_OBJECT
 private slots:
  void replay_data();
  void replay();
};

void TestFuzzRegressions::replay_data() {
  QTest::addColumn<QString>("harness");
  QTest::addColumn<QString>("path");
  const struct {
    const char* harness;
    const char* testdata;
  } kinds[] = {{"bmp", "bmp"}, {"jpeg_decode", "jpeg"}, {"transcode", "jpeg"}, {"cell", "jpeg"}};
  for (const auto& kind : kinds) {
    const QStringList roots = {QStringLiteral(VARNELLE_FUZZ_REGRESSIONS "/") + kind.harness,
                               QString::fromStdString(TestData(kind.testdata))};
    for (const QString& root : roots) {
      QDirIterator files(root, QDir::Files, QDirIterator::Subdirectories);
      while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith(".md")) continue;
        QTest::addRow("%s %s", kind.harness, qPrintable(QDir(root).relativeFilePath(path))) << kind.harness << path;
      }
    }
  }
}

void TestFuzzRegressions::replay() {
  QFETCH(QString, harness);
  QFETCH(QString, path);
  const FuzzTarget target = FuzzTargetNamed(harness.toStdString());
  QVERIFY(target != nullptr);
  const QByteArray bytes = ReadFile(path.toStdString());
  QVERIFY(QFileInfo(path).isReadable());
  target(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()),
         std::numeric_limits<int64_t>::max());
}

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "tst_fuzz_regressions.moc"
