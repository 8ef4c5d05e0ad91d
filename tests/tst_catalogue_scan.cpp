// The catalogue scan: which names are pictures, the paths it builds, its order, and failures.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue_scan.h"
#include "platform/exceptions.h"
#include "test_support.h"

namespace {

enum class Kind { File, Directory, LinkToDirectory, DanglingLink };

void Make(const std::string& dir, const std::string& name, Kind kind) {
  const std::string path = dir + "/" + name;
  switch (kind) {
    case Kind::File: QVERIFY(WriteFile(path, "not really a picture")); break;
    case Kind::Directory: QCOMPARE(mkdir(path.c_str(), 0755), 0); break;
    case Kind::LinkToDirectory: QCOMPARE(symlink(dir.c_str(), path.c_str()), 0); break;
    case Kind::DanglingLink: QCOMPARE(symlink((dir + "/nowhere").c_str(), path.c_str()), 0); break;
  }
}

std::vector<std::string> Paths(const TilePictures& pictures) {
  std::vector<std::string> paths;
  for (const TilePicture& p : pictures) paths.push_back(p.FileName);
  return paths;
}

}  // namespace

Q_DECLARE_METATYPE(Kind)

class TestCatalogueScan : public QObject {
  Q_OBJECT
 private slots:
  void names_data();
  void names();
  void sortedOrderFoldsAsciiCase();
  void trailingSeparatorGetsAnother();
  void secondScanReplacesCatalogue();
  void unlistableDirectoryEmptiesCatalogueAndRaises();
};

void TestCatalogueScan::names_data() {
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<Kind>("kind");
  QTest::addColumn<bool>("taken");
  QTest::newRow("lower case") << QByteArray("a.jpg") << Kind::File << true;
  QTest::newRow("capitals") << QByteArray("PHOTO.JPG") << Kind::File << true;
  QTest::newRow("mixed case .Jpeg") << QByteArray("Beach.Jpeg") << Kind::File << true;
  QTest::newRow("text in the middle .jpg") << QByteArray("a.jpg.txt") << Kind::File << true;
  QTest::newRow("text in the middle .jpeg") << QByteArray("old.jpeg.bak") << Kind::File << true;
  QTest::newRow(".jpe") << QByteArray("x.jpe") << Kind::File << false;
  QTest::newRow(".jfif") << QByteArray("x.jfif") << Kind::File << false;
  QTest::newRow(".png") << QByteArray("x.png") << Kind::File << false;
  QTest::newRow("no dot") << QByteArray("xjpg") << Kind::File << false;
  QTest::newRow("hidden file") << QByteArray(".h.jpg") << Kind::File << true;
  QTest::newRow("directory x.jpg") << QByteArray("x.jpg") << Kind::Directory << false;
  QTest::newRow("directory b.jpeg") << QByteArray("b.jpeg") << Kind::Directory << false;
  QTest::newRow("link to a directory") << QByteArray("linked.jpg") << Kind::LinkToDirectory << false;
  QTest::newRow("link that leads nowhere") << QByteArray("dangling.jpg") << Kind::DanglingLink << true;
  QTest::newRow("not valid UTF-8") << QByteArray("caf\xe9\xff.JPG") << Kind::File << true;
  QTest::newRow("Japanese") << QByteArray("写真.jpeg") << Kind::File << true;
  QTest::newRow("non-ASCII capital not folded") << QByteArray("x.ＪＰＧ") << Kind::File << false;
}

void TestCatalogueScan::names() {
  QFETCH(QByteArray, name);
  QFETCH(Kind, kind);
  QFETCH(bool, taken);
  QTemporaryDir dir;
  const std::string base = dir.path().toStdString();
  Make(base, name.toStdString(), kind);
  TilePictures pictures;
  ScanBaseDirectory(base, pictures);
  const std::vector<std::string> expected = taken ? std::vector<std::string>{base + "/" + name.toStdString()}
                                                  : std::vector<std::string>{};
  QCOMPARE(Paths(pictures), expected);
  for (const TilePicture& p : pictures) QCOMPARE(p.Red + p.Green + p.Blue + p.Y + p.Cb + p.Cr, 0);
}

void TestCatalogueScan::sortedOrderFoldsAsciiCase() {
  QTemporaryDir dir;
  const std::string base = dir.path().toStdString();
  for (const char* name : {"b.jpg", "Z.jpg", "a.jpg", "_.jpg", "C.JPG", "A.jpg", "[.jpg", "ab.jpg", "a0.jpg"})
    Make(base, name, Kind::File);
  TilePictures pictures;
  ScanBaseDirectory(base, pictures);
  std::vector<std::string> expected;
  // '[' and '_' sort before letters once letters are folded to lower case; "A" before "a" bytewise.
  for (const char* name : {"[.jpg", "_.jpg", "A.jpg", "a.jpg", "a0.jpg", "ab.jpg", "b.jpg", "C.JPG", "Z.jpg"})
    expected.push_back(base + "/" + name);
  QCOMPARE(Paths(pictures), expected);
}

void TestCatalogueScan::trailingSeparatorGetsAnother() {
  QTemporaryDir dir;
  const std::string base = dir.path().toStdString();
  Make(base, "one.jpg", Kind::File);
  TilePictures pictures;
  ScanBaseDirectory(base + "/", pictures);
  QCOMPARE(Paths(pictures), std::vector<std::string>{base + "//one.jpg"});
}

void TestCatalogueScan::secondScanReplacesCatalogue() {
  QTemporaryDir first, second;
  for (const char* name : {"1.jpg", "2.jpg", "3.jpeg"}) Make(first.path().toStdString(), name, Kind::File);
  Make(second.path().toStdString(), "other.jpg", Kind::File);
  TilePictures pictures;
  ScanBaseDirectory(first.path().toStdString(), pictures);
  const std::vector<std::string> once = Paths(pictures);
  QCOMPARE(once.size(), size_t(3));
  pictures[0].Red = 99;  // a signature from the first scan must not survive
  ScanBaseDirectory(first.path().toStdString(), pictures);
  QCOMPARE(Paths(pictures), once);
  QCOMPARE(pictures[0].Red, 0);
  ScanBaseDirectory(second.path().toStdString(), pictures);
  QCOMPARE(Paths(pictures), std::vector<std::string>{second.path().toStdString() + "/other.jpg"});
}

void TestCatalogueScan::unlistableDirectoryEmptiesCatalogueAndRaises() {
  QTemporaryDir dir;
  const std::string file = dir.filePath("plain.jpg").toStdString();
  Make(dir.path().toStdString(), "plain.jpg", Kind::File);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {{dir.path().toStdString() + "/missing", "No such file or directory"}, {file, "Not a directory"}};
  for (const auto& c : cases) {
    TilePictures pictures{TilePicture{"left.jpg"}};
    try {
      ScanBaseDirectory(c.path, pictures);
      QFAIL("no error raised");
    } catch (const EInOutError& e) {
      QVERIFY2(e.Message().find(c.reason) != std::string::npos, e.what());
      QVERIFY2(e.Message().find(c.path) != std::string::npos, e.what());
    }
    QVERIFY(pictures.empty());
  }
}

QTEST_GUILESS_MAIN(TestCatalogueScan)
#include "tst_catalogue_scan.moc"
