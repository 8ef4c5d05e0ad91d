// JPEG encoding: the bytes of libjpeg's reference encoder, baseline JFIF, and files that are
// replaced whole or not at all.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/system/replacing_file.h"
#include "test_support.h"

namespace {

TBitmap Decode(const std::string& path) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(path);
  TBitmap bitmap;
  jpeg.AssignTo(bitmap);
  return bitmap;
}

bool IsTheTile(const std::string& name) { return name == "tile0001.jpg"; }

#ifndef _WIN32
// The writing process of cleanUpBetweenCreationAndLock: at its first named file's creation it
// tells the test (which then runs its clean-up) and waits for the word to go on.
int toTest = -1, fromTest = -1;
void TellAndWait(const std::string&) {
  static bool once = false;
  if (std::exchange(once, true)) return;
  char byte = 'c';
  if (write(toTest, &byte, 1) != 1 || read(fromTest, &byte, 1) != 1) _exit(4);
}
#endif

}  // namespace

class TestJpegEncode : public QObject {
  Q_OBJECT
 private slots:
  void matchesReferenceEncoder_data();
  void matchesReferenceEncoder();
  void replacesExistingFileAndLink();
#ifdef _WIN32
  void tileHeldOpenByAnotherProgramStaysAsItWas();
  void cleanUpWhileTheMoveWaitsNeverTakesTheTile();
#else
  void permissionsFollowTheUmask_data();
  void permissionsFollowTheUmask();
  void cleanUpBetweenCreationAndLockNeverTakesTheTile();
  void cleanUpRemovesWhatNobodyHolds_data();
  void cleanUpRemovesWhatNobodyHolds();
#endif
  void failedEncodeKeepsEarlierFile();
  void unwritableDirectoryRaisesCreateError();
  void temporaryNameFitsWhereTheNameFits_data();
  void temporaryNameFitsWhereTheNameFits();
};

void TestJpegEncode::matchesReferenceEncoder_data() {
  QTest::addColumn<QString>("file");
  QTest::newRow("baseline") << "jpeg/good/ljt-testorig.jpg";
  QTest::newRow("progressive source") << "jpeg/good/gen-testorig-progressive.jpg";
  QTest::newRow("greyscale source") << "jpeg/good/gen-testorig-grayscale.jpg";
  QTest::newRow("odd size 33x33") << "jpeg/good/jd-restarts.jpg";
  QTest::newRow("one pixel") << "jpeg/good/jd-16bit-qtables.jpg";
  QTest::newRow("960x720") << "jpeg/good/jd-mjpeg.jpg";
}

// Our encoding of a decoded picture is byte for byte `djpeg -rgb -ppm X | cjpeg -quality 90`.
void TestJpegEncode::matchesReferenceEncoder() {
  QFETCH(QString, file);
  const std::string source = TestData(file.toStdString());
  bool ok = false;
  const QByteArray ppm = RunTool("djpeg", {"-rgb", "-ppm", QString::fromStdString(source)}, {}, &ok);
  QVERIFY(ok);
  const QByteArray reference = RunTool("cjpeg", {"-quality", "90"}, ppm, &ok);
  QVERIFY(ok);
  QVERIFY(reference.size() > 100);

  QTemporaryDir dir;
  const std::string out = dir.filePath("tile0001.jpg").toStdString();
  SaveJpegFile(Decode(source), out);
  const QByteArray ours = ReadFile(out);
  QCOMPARE(ours.size(), reference.size());
  QVERIFY(ours == reference);
  // JFIF, baseline (SOF0), three components.
  QVERIFY(ours.startsWith(QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 11)));
  const qsizetype sof = ours.indexOf(QByteArray("\xFF\xC0", 2));
  QVERIFY(sof > 0);
  QVERIFY(!ours.contains(QByteArray("\xFF\xC2", 2)));
  QCOMPARE(int(uint8_t(ours[sof + 9])), 3);
  QCOMPARE(Entries(dir.path()), QStringList{"tile0001.jpg"});
}

void TestJpegEncode::replacesExistingFileAndLink() {
  QTemporaryDir dir;
  const TBitmap picture = Decode(TestData("jpeg/good/jd-restarts.jpg"));
  const std::string plain = Join(PathFromText(dir.path()), "tile0001.jpg");
  QVERIFY(WriteFile(plain, "old contents"));
  SaveJpegFile(picture, plain);
  QVERIFY(ReadFile(plain).startsWith("\xFF\xD8"));

  // An existing link of the tile's name is replaced by the file; what it pointed to is untouched.
  const std::string victim = Join(PathFromText(dir.path()), "precious.txt");
  QVERIFY(WriteFile(victim, "keep me"));
  const std::string link = Join(PathFromText(dir.path()), "tile0002.jpg");
  if (!MakeSymbolicLink(victim, link)) QSKIP("this system cannot make links here");
  SaveJpegFile(picture, link);
  QCOMPARE(ReadFile(victim), QByteArray("keep me"));
  QVERIFY(!QFileInfo(TextFromPath(link)).isSymLink());
  QCOMPARE(ReadFile(link), ReadFile(plain));
  QCOMPARE(Entries(dir.path()), (QStringList{"precious.txt", "tile0001.jpg", "tile0002.jpg"}));
}

#ifdef _WIN32
// A picture viewer holds the earlier tile open without letting it be deleted: the tile cannot be
// replaced, the error names it, the earlier file stays as it was and no temporary file is left.
void TestJpegEncode::tileHeldOpenByAnotherProgramStaysAsItWas() {
  QTemporaryDir dir;
  const std::string path = Join(PathFromText(dir.path()), "tile0001.jpg");
  QVERIFY(WriteFile(path, "shown in a viewer"));
  {
    const std::shared_ptr<void> viewer = HoldOpenWithoutDeleteSharing(path);
    QVERIFY(viewer);
    try {
      SaveJpegFile(Decode(TestData("jpeg/good/jd-restarts.jpg")), path);
      QFAIL("a tile held open was replaced");
    } catch (const EFCreateError& e) {
      QVERIFY2(e.Message().find(path) != std::string::npos, e.what());
    }
    QCOMPARE(Entries(dir.path()), QStringList{"tile0001.jpg"});
  }
  QCOMPARE(ReadFile(path), QByteArray("shown in a viewer"));
  // Once the viewer lets go, the tile is written.
  SaveJpegFile(Decode(TestData("jpeg/good/jd-restarts.jpg")), path);
  QVERIFY(IsWholeJpeg(path));
}
#endif

#ifdef _WIN32
// The earlier tile is held for a moment (a virus scanner, a thumbnailer): the run's whole tile
// waits, closed, for the move over it. Meanwhile another run's clean-up (START in a second window)
// keeps trying to remove temporary files: it never takes this one, and the tile lands whole once
// the earlier one is let go.
void TestJpegEncode::cleanUpWhileTheMoveWaitsNeverTakesTheTile() {
  QTemporaryDir dir;
  const std::string directory = PathFromText(dir.path());
  const std::string path = Join(directory, "tile0001.jpg");
  QVERIFY(WriteFile(path, "held for a moment"));
  const TBitmap picture = Decode(TestData("jpeg/good/jd-restarts.jpg"));
  std::shared_ptr<void> scanner = HoldOpenWithoutDeleteSharing(path);
  QVERIFY(scanner);
  std::atomic<bool> done{false};
  std::string failure;
  std::thread run([&] {
    try {
      SaveJpegFile(picture, path);
    } catch (const Exception& e) {
      failure = e.Message();
    }
    done = true;
  });
  QElapsedTimer held;
  held.start();
  int cleanUps = 0;
  while (!done && held.elapsed() < 150) {
    RemoveStaleTemporaryFiles(directory, IsTheTile);
    ++cleanUps;
  }
  scanner.reset();
  while (!done) RemoveStaleTemporaryFiles(directory, IsTheTile);
  run.join();
  QVERIFY2(failure.empty(), failure.c_str());
  QVERIFY(cleanUps >= 3);  // clean-ups ran while the move waited (fewer on a busy machine)
  QCOMPARE(Entries(dir.path()), QStringList{"tile0001.jpg"});
  QVERIFY(IsWholeJpeg(path));
}
#endif

#ifndef _WIN32
void TestJpegEncode::permissionsFollowTheUmask_data() {
  QTest::addColumn<int>("mask");
  QTest::addColumn<bool>("unnamedFiles");
  for (int mask : {022, 077, 002})
    for (bool unnamed : {true, false})
      QTest::addRow("umask %03o, %s files", mask, unnamed ? "unnamed" : "named") << mask << unnamed;
}

// A tile gets the permissions any new file of the user's gets, however it was made.
void TestJpegEncode::permissionsFollowTheUmask() {
  QFETCH(int, mask);
  QFETCH(bool, unnamedFiles);
  QTemporaryDir dir;
  const std::string path = Join(PathFromText(dir.path()), "tile0001.jpg");
  const mode_t was = umask(mode_t(mask));
  ReplacingFile::UseUnnamedFiles(unnamedFiles);
  SaveJpegFile(Decode(TestData("jpeg/good/jd-restarts.jpg")), path);
  ReplacingFile::UseUnnamedFiles(true);
  umask(was);
  struct stat info {};
  QCOMPARE(stat(path.c_str(), &info), 0);
  QCOMPARE(int(info.st_mode & 0777), 0666 & ~mask);
}
#endif

#ifndef _WIN32
// Where files are named from the start (a file system without unnamed files), a tile's file is
// created, then locked. Another run's clean-up (START in a second window) coming in between takes
// it for a killed run's file and removes it: the writing run notices, and writes the tile whole
// under a new name.
void TestJpegEncode::cleanUpBetweenCreationAndLockNeverTakesTheTile() {
  QTemporaryDir dir;
  const std::string directory = PathFromText(dir.path());
  const std::string path = Join(directory, "tile0001.jpg");
  const TBitmap picture = Decode(TestData("jpeg/good/jd-restarts.jpg"));
  int up[2], down[2];
  QCOMPARE(pipe(up), 0);
  QCOMPARE(pipe(down), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    toTest = up[1];
    fromTest = down[0];
    ReplacingFile::UseUnnamedFiles(false);
    ReplacingFile::SetBeforeLockForTesting(TellAndWait);
    try {
      SaveJpegFile(picture, path);
      _exit(IsWholeJpeg(path) ? 0 : 3);
    } catch (const Exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      _exit(1);
    }
  }
  close(up[1]);
  close(down[0]);
  pollfd wait{up[0], POLLIN, 0};
  char byte = 0;
  const bool between = poll(&wait, 1, 60000) == 1 && read(up[0], &byte, 1) == 1;
  const QStringList created = Entries(dir.path());
  RemoveStaleTemporaryFiles(directory, IsTheTile);  // the other run's START
  const QStringList cleaned = Entries(dir.path());
  byte = 'g';
  const bool told = write(down[1], &byte, 1) == 1;
  int status = -1;
  QCOMPARE(waitpid(writer, &status, 0), writer);
  close(up[0]);
  close(down[1]);
  QVERIFY(between && told);
  QCOMPARE(created.size(), 1);  // the named temporary file, not yet locked...
  QVERIFY2(FinalNameOf(created.first().toStdString()) == "tile0001.jpg", qPrintable(created.first()));
  QVERIFY(cleaned.isEmpty());  // ...which the clean-up took
  QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the writing run lost its tile");
  QCOMPARE(Entries(dir.path()), QStringList{"tile0001.jpg"});
  QVERIFY(IsWholeJpeg(path));
}

void TestJpegEncode::cleanUpRemovesWhatNobodyHolds_data() {
  QTest::addColumn<bool>("held");
  QTest::newRow("left by a killed run") << false;
  QTest::newRow("held by a writing run") << true;
}

// The clean-up opens a temporary file for reading only, and locks it as such: a shared lock, which
// a writing run's exclusive lock keeps away. An exclusive lock on a file open for reading is what
// NFS refuses (it emulates flock with byte-range locks), and so does this system for the locks the
// program uses: the clean-up still removes what nobody holds, and only that.
void TestJpegEncode::cleanUpRemovesWhatNobodyHolds() {
  QFETCH(bool, held);
  QTemporaryDir dir;
  const std::string directory = PathFromText(dir.path());
  const std::string temporary = TemporaryName(Join(directory, "tile0001.jpg"), 0x0123456789abcdefu);
  QVERIFY(WriteFile(temporary, "half a tile"));
  {
    const int readOnly = open(temporary.c_str(), O_RDONLY);
    struct flock exclusive {};
    exclusive.l_type = F_WRLCK;
    exclusive.l_whence = SEEK_SET;
    QCOMPARE(fcntl(readOnly, F_OFD_SETLK, &exclusive), -1);
    QCOMPARE(errno, EBADF);
    close(readOnly);
  }
  const std::shared_ptr<void> writer = held ? HoldLikeAWritingRun(temporary) : nullptr;
  QCOMPARE(bool(writer), held);
  RemoveStaleTemporaryFiles(directory, IsTheTile);
  QCOMPARE(QFileInfo::exists(QString::fromStdString(temporary)), held);
}
#endif

void TestJpegEncode::failedEncodeKeepsEarlierFile() {
  QTemporaryDir dir;
  const std::string path = dir.filePath("tile0001.jpg").toStdString();
  QVERIFY(WriteFile(path, "earlier tile"));
  QVERIFY_THROWS_EXCEPTION(EJPEG, SaveJpegFile(TBitmap(), path));  // an empty picture cannot be encoded
  QCOMPARE(ReadFile(path), QByteArray("earlier tile"));
  QCOMPARE(Entries(dir.path()), QStringList{"tile0001.jpg"});
}

void TestJpegEncode::unwritableDirectoryRaisesCreateError() {
  QTemporaryDir dir;
  const std::string path = Join(Join(PathFromText(dir.path()), "nonexistent-directory"), "tile0001.jpg");
  try {
    SaveJpegFile(Decode(TestData("jpeg/good/jd-16bit-qtables.jpg")), path);
    QFAIL("no error raised");
  } catch (const EFCreateError& e) {
    QVERIFY2(e.Message().find(path) != std::string::npos, e.what());
    QVERIFY2(e.Message().find(ReasonFor(Failure::MissingDirectory)) != std::string::npos, e.what());
  }
}

void TestJpegEncode::temporaryNameFitsWhereTheNameFits_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("itself");  // the stem is the name itself
  QTest::newRow("a tile's") << "tile0001.jpg" << true;
  QTest::newRow("233 bytes: the longest kept whole") << QString(229, 'm') + ".jpg" << true;
  QTest::newRow("234 bytes") << QString(230, 'm') + ".jpg" << false;
  QTest::newRow("255 bytes") << QString(251, 'm') + ".jpg" << false;
  QTest::newRow("two-byte characters, cut between them") << QString(120, QChar(0xE9)) + ".jpg" << false;
  QTest::newRow("three-byte characters") << QString(80, QChar(0x65E5)) + ".jpg" << false;
}

// A temporary name is never longer than a name may be (255 bytes) where the final name fits: a
// long name's stem is its first whole characters and a hash of it, and the clean-up finds it by
// that stem. Two long names that differ only at their ends get different stems.
void TestJpegEncode::temporaryNameFitsWhereTheNameFits() {
  QFETCH(QString, name);
  QFETCH(bool, itself);
  const std::string bytes = name.toUtf8().toStdString();
  const std::string stem = TemporaryStem(bytes, 255);
  QCOMPARE(stem == bytes, itself);
  const std::string temporary = TemporaryName("folder/" + bytes, 0x0123456789abcdefu).substr(7);
  QVERIFY2(temporary.size() <= 255, temporary.c_str());
  QCOMPARE(FinalNameOf(temporary), stem);
  QVERIFY(QString::fromUtf8(stem.c_str()).toUtf8().toStdString() == stem);  // whole UTF-8 characters
  if (itself) return;
  QCOMPARE(stem.substr(0, stem.rfind('~')), bytes.substr(0, stem.rfind('~')));
  std::string other = bytes;
  other[other.size() - 5] = 'x';  // before ".jpg"
  QVERIFY(TemporaryStem(other, 255) != stem);
  QVERIFY(TemporaryStem(bytes, 143) != stem && TemporaryStem(bytes, 143).size() + 22 <= 143);  // eCryptfs's limit
}

QTEST_GUILESS_MAIN(TestJpegEncode)
#include "tst_jpeg_encode.moc"
