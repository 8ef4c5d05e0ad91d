// The catalogue scan: which names are pictures, the paths it builds, its order, and failures.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "catalogue/catalogue_scan.h"
#include "platform/exceptions.h"
#include "test_support.h"

namespace {

enum class Kind { File, Directory, LinkToDirectory, DanglingLink };

// False when the system cannot make that kind here (links under Wine).
bool Make(const std::string& dir, const std::string& name, Kind kind) {
  const std::string path = Join(dir, name);
  switch (kind) {
    case Kind::File: return WriteFile(path, "not really a picture");
    case Kind::Directory: return QDir().mkdir(TextFromPath(path));
    case Kind::LinkToDirectory: return MakeSymbolicLink(dir, path);
    case Kind::DanglingLink: return MakeSymbolicLink(Join(dir, "nowhere"), path);
  }
  return false;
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
#ifdef _WIN32
  // A name that UTF-16 allows and UTF-8 cannot carry: an unpaired surrogate (WTF-8 here).
  QTest::newRow("unpaired surrogate") << QByteArray("caf\xed\xa0\x80.JPG") << Kind::File << true;
#else
  QTest::newRow("not valid UTF-8") << QByteArray("caf\xe9\xff.JPG") << Kind::File << true;
#endif
  QTest::newRow("Japanese") << QByteArray("写真.jpeg") << Kind::File << true;
  QTest::newRow("Cyrillic") << QByteArray("Фото на море.jpg") << Kind::File << true;
  QTest::newRow("emoji, outside the BMP") << QByteArray("\xf0\x9f\x8c\x85 sunrise.jpg") << Kind::File << true;
  QTest::newRow("non-ASCII capital not folded") << QByteArray("x.ＪＰＧ") << Kind::File << false;
}

void TestCatalogueScan::names() {
  QFETCH(QByteArray, name);
  QFETCH(Kind, kind);
  QFETCH(bool, taken);
  QTemporaryDir dir;
  const std::string base = PathFromText(dir.path());
  const RemovedByBytes removed{base};  // a name that is not valid text, which QTemporaryDir leaves
  if (!Make(base, name.toStdString(), kind)) QSKIP("this system cannot make it here");
  TilePictures pictures;
  ScanBaseDirectory(base, pictures);
  const std::vector<std::string> expected = taken ? std::vector<std::string>{Join(base, name.toStdString())}
                                                  : std::vector<std::string>{};
  QCOMPARE(Paths(pictures), expected);
  for (const TilePicture& p : pictures) QCOMPARE(p.Red + p.Green + p.Blue + p.Y + p.Cb + p.Cr, 0);
}

void TestCatalogueScan::sortedOrderFoldsAsciiCase() {
  QTemporaryDir dir;
  const std::string base = PathFromText(dir.path());
  for (const char* name : {"b.jpg", "Z.jpg", "a.jpg", "_.jpg", "C.JPG", "[.jpg", "ab.jpg", "a0.jpg"})
    QVERIFY(Make(base, name, Kind::File));
  // A file system that tells letter case apart (not Windows') holds "A.jpg" beside "a.jpg".
  const bool caseSensitive = !QFileInfo::exists(dir.filePath("A.jpg"));
  if (caseSensitive) QVERIFY(Make(base, "A.jpg", Kind::File));
  TilePictures pictures;
  ScanBaseDirectory(base, pictures);
  std::vector<std::string> expected;
  // '[' and '_' sort before letters once letters are folded to lower case; "A" before "a" bytewise.
  for (const char* name : {"[.jpg", "_.jpg", "A.jpg", "a.jpg", "a0.jpg", "ab.jpg", "b.jpg", "C.JPG", "Z.jpg"})
    if (caseSensitive || std::string(name) != "A.jpg") expected.push_back(Join(base, name));
  QCOMPARE(Paths(pictures), expected);
}

void TestCatalogueScan::trailingSeparatorGetsAnother() {
  QTemporaryDir dir;
  const std::string base = PathFromText(dir.path());
  QVERIFY(Make(base, "one.jpg", Kind::File));
  TilePictures pictures;
  ScanBaseDirectory(base + kPathSeparator, pictures);
  QCOMPARE(Paths(pictures), std::vector<std::string>{base + kPathSeparator + kPathSeparator + "one.jpg"});
  QCOMPARE(ReadFile(pictures[0].FileName), QByteArray("not really a picture"));
}

void TestCatalogueScan::secondScanReplacesCatalogue() {
  QTemporaryDir first, second;
  for (const char* name : {"1.jpg", "2.jpg", "3.jpeg"}) QVERIFY(Make(PathFromText(first.path()), name, Kind::File));
  QVERIFY(Make(PathFromText(second.path()), "other.jpg", Kind::File));
  TilePictures pictures;
  ScanBaseDirectory(PathFromText(first.path()), pictures);
  const std::vector<std::string> once = Paths(pictures);
  QCOMPARE(once.size(), size_t(3));
  pictures[0].Red = 99;  // a signature from the first scan must not survive
  ScanBaseDirectory(PathFromText(first.path()), pictures);
  QCOMPARE(Paths(pictures), once);
  QCOMPARE(pictures[0].Red, 0);
  ScanBaseDirectory(PathFromText(second.path()), pictures);
  QCOMPARE(Paths(pictures), std::vector<std::string>{Join(PathFromText(second.path()), "other.jpg")});
}

void TestCatalogueScan::unlistableDirectoryEmptiesCatalogueAndRaises() {
  QTemporaryDir dir;
  const std::string file = Join(PathFromText(dir.path()), "plain.jpg");
  QVERIFY(Make(PathFromText(dir.path()), "plain.jpg", Kind::File));
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {{Join(PathFromText(dir.path()), "missing"), ReasonFor(Failure::MissingDirectory)},
               {file, ReasonFor(Failure::NotADirectory)}};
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
