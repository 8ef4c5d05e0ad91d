// Windows only: the platform layer's paths, UTF-8 (WTF-8) in the program and UTF-16 at the
// system, and the form long paths take.
#include <windows.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/system/path.h"
#include "platform/system/windows_text.h"

class TestWindowsText : public QObject {
  Q_OBJECT
 private slots:
  void roundTrip_data();
  void roundTrip();
  void invalidBytesBecomeReplacementCharacters();
  void systemPath_data();
  void systemPath();
  void relativePathUnderADeepCurrentDirectory();
  void verbatimPath_data();
  void verbatimPath();
  void reasonHasNoLineBreak();
};

void TestWindowsText::roundTrip_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("ASCII") << QString("tile0001.jpg");
  QTest::newRow("Latin-1") << QString::fromUtf8("café.jpg");
  QTest::newRow("Japanese") << QString::fromUtf8("写真 ベース");
  QTest::newRow("Cyrillic") << QString::fromUtf8("Фото");
  QTest::newRow("emoji, a surrogate pair") << QString::fromUtf8("\xf0\x9f\x8c\x85.jpg");
  QTest::newRow("unpaired high surrogate") << QString(QChar(0xD800)) + "x.jpg";
  QTest::newRow("unpaired low surrogate at the end") << "x" + QString(QChar(0xDC00));
  QTest::newRow("empty") << QString();
}

// Every name the system can hold comes back unchanged through the program's 8-bit paths.
void TestWindowsText::roundTrip() {
  QFETCH(QString, name);
  const std::wstring wide(reinterpret_cast<const wchar_t*>(name.utf16()), size_t(name.size()));
  const std::string utf8 = Utf8FromWide(wide);
  QVERIFY(WideFromUtf8(utf8) == wide);
  QCOMPARE(PathFromText(name), utf8);
  QCOMPARE(TextFromPath(utf8), name);
  // Well-formed text is plain UTF-8, as the rest of the program and QString read it.
  if (!name.contains(QChar(0xD800)) && !name.contains(QChar(0xDC00))) QCOMPARE(QByteArray::fromStdString(utf8), name.toUtf8());
}

void TestWindowsText::invalidBytesBecomeReplacementCharacters() {
  const struct {
    const char* bytes;
    std::wstring wide;
  } cases[] = {
      {"a\xff" "b", L"a\xFFFD" L"b"},               // a byte that starts nothing
      {"\xc3", L"\xFFFD"},                          // a sequence cut short
      {"\xc0\xaf", L"\xFFFD\xFFFD"},                // an overlong '/': never a separator
      {"\xf4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // past U+10FFFF
  };
  for (const auto& c : cases) QVERIFY2(WideFromUtf8(c.bytes) == c.wide, c.bytes);
}

void TestWindowsText::systemPath_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("expected");  // "" when the path must pass unchanged
  const QString deep = "C:\\" + QString("abcdefghij\\").repeated(30) + "tile0001.jpg";
  QTest::newRow("short") << "C:\\photos\\a.jpg" << "";
  QTest::newRow("short, forward slashes") << "C:/photos/a.jpg" << "";
  QTest::newRow("a device name stays one") << "C:\\photos\\nul.jpg" << "";
  QTest::newRow("deep") << deep << "\\\\?\\" + deep;
  QTest::newRow("deep, forward slashes and a doubled one") << QString(deep).replace("\\", "/").replace("C:/", "C://")
                                                           << "\\\\?\\" + deep;
  QTest::newRow("deep, a parent step") << deep + "\\..\\tile0002.jpg"
                                       << "\\\\?\\" + deep.chopped(12) + "tile0002.jpg";
  QTest::newRow("deep network share") << "\\\\server\\share\\" + deep.mid(3)
                                      << "\\\\?\\UNC\\server\\share\\" + deep.mid(3);
  QTest::newRow("already verbatim") << "\\\\?\\" + deep << "";
  // The system takes a device's name at a path's end for the device: it never gets the \\?\ form
  // (which would make it \\?\UNC\.\NUL, a network look-up of a server named ".").
  QTest::newRow("deep, a device's name at its end") << deep.chopped(12) + "NUL" << "";
}

void TestWindowsText::systemPath() {
  QFETCH(QString, path);
  QFETCH(QString, expected);
  const std::wstring result = SystemPath(PathFromText(path));
  QCOMPARE(QString::fromWCharArray(result.data(), qsizetype(result.size())), expected.isEmpty() ? path : expected);
}

// What counts is the absolute path's length: "tiles" under a deep current directory is long.
void TestWindowsText::relativePathUnderADeepCurrentDirectory() {
  QTemporaryDir dir;
  QString deep = QDir::toNativeSeparators(dir.path());
  while (deep.size() < 250) deep += "\\a-directory-of-a-deep-tree";
  QVERIFY(QDir().mkpath(deep));
  const QString was = QDir::currentPath();
  if (!SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(("\\\\?\\" + deep + "\\").utf16())))
    QSKIP("this system keeps no current directory of that length");
  const auto text = [](const std::wstring& w) { return QString::fromWCharArray(w.data(), qsizetype(w.size())); };
  const QString tiles = text(SystemPath(std::string("tiles")));
  const QString driveRelative = text(SystemPath(deep.left(2).toStdString() + "tiles"));
  QDir::setCurrent(was);
  QCOMPARE(tiles, "\\\\?\\" + deep + "\\tiles");
  QCOMPARE(driveRelative, "\\\\?\\" + deep + "\\tiles");
}

void TestWindowsText::verbatimPath_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("expected");  // "refused": in the device namespace
  QTest::newRow("a device's name as a file's") << "C:\\photos\\con.jpg" << "\\\\?\\C:\\photos\\con.jpg";
  QTest::newRow("no extension") << "C:/photos/nul" << "\\\\?\\C:\\photos\\nul";
  QTest::newRow("a folder named like a device") << "C:\\photos\\NUL\\a.jpg" << "\\\\?\\C:\\photos\\NUL\\a.jpg";
  QTest::newRow("a trailing dot kept") << "C:\\photos\\x." << "\\\\?\\C:\\photos\\x.";
  QTest::newRow("a parent step in the folder") << "C:\\photos\\..\\aux.jpg" << "\\\\?\\C:\\aux.jpg";
  QTest::newRow("network share") << "\\\\server\\share\\com1.jpg" << "\\\\?\\UNC\\server\\share\\com1.jpg";
  QTest::newRow("already verbatim") << "\\\\?\\C:\\photos\\prn.bmp" << "\\\\?\\C:\\photos\\prn.bmp";
  QTest::newRow("a pipe") << "\\\\.\\pipe\\listening" << "refused";
  QTest::newRow("a volume") << "\\\\.\\C:" << "refused";
  QTest::newRow("a device, forward slashes") << "//./COM1" << "refused";
  QTest::newRow("the NT namespace through \\\\?\\") << "\\\\?\\GLOBALROOT\\Device\\Null" << "refused";
}

void TestWindowsText::verbatimPath() {
  QFETCH(QString, path);
  QFETCH(QString, expected);
  const std::wstring result = VerbatimPath(PathFromText(path));
  QCOMPARE(result.empty() ? QString("refused") : QString::fromWCharArray(result.data(), qsizetype(result.size())),
           expected);
}

void TestWindowsText::reasonHasNoLineBreak() {
  const std::string reason = WindowsReason(ERROR_FILE_NOT_FOUND);
  QVERIFY(!reason.empty());
  QVERIFY(reason.find('\n') == std::string::npos && reason.find('\r') == std::string::npos);
  QVERIFY(!WindowsReason(0xDEADBEEF).empty());
}

QTEST_GUILESS_MAIN(TestWindowsText)
#include "tst_windows_text.moc"
