// Faults from outside during a run or in the base directory: the output directory going away,
// a full disk, a base picture turned to garbage, a hostile base directory. In each case the error
// is clear, no partial or temporary file is left, every file that existed before is unchanged
// (by checksum) unless the run had already replaced it, and the next run works.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#ifndef _WIN32
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif
#include <algorithm>
#include <map>
#include <set>

#include "catalogue/catalogue_scan.h"
#include "catalogue/signature_pool.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/system/replacing_file.h"
#include "run/tile_assignment.h"
#include "run/tile_transcoder.h"
#include "test_support.h"

namespace {

// Name -> SHA-256 of every entry of `dir` (hidden ones included); a directory maps to "dir".
QMap<QString, QByteArray> Checksums(const QString& dir) {
  QMap<QString, QByteArray> sums;
  for (const QString& name : Entries(dir)) {
    const QString path = dir + "/" + name;
    sums[name] = QFileInfo(path).isDir()
                     ? QByteArray("dir")
                     : QCryptographicHash::hash(ReadFile(path.toStdString()), QCryptographicHash::Sha256);
  }
  return sums;
}

// A base directory of solid pictures, a target whose pixels are exactly their colours (so the
// picks are known), and an output directory holding an earlier run's files.
struct Scene {
  QTemporaryDir dir;
  QString base = dir.filePath("base");
  QString output = dir.filePath("out");
  std::string target = PathFromText(dir.filePath("target.bmp"));
  TilePictures catalogue;

  // `picks`: the catalogue index each target pixel names, left to right.
  Scene(const std::vector<uint32_t>& colours, const std::vector<int>& picks) {
    QDir().mkpath(base);
    QDir().mkpath(output);
    for (size_t i = 0; i < colours.size(); ++i)
      catalogue.push_back(SolidEntry(PathFromText(base + QString("/p%1.jpg").arg(i)), colours[i], 8, 6));
    std::vector<uint32_t> pixels;
    for (int p : picks) pixels.push_back(colours[size_t(p)]);
    WriteBmp(target, int(pixels.size()), 1, pixels);
  }

  TileAssignment Make(const QString& outputDir) const {
    TileAssignment run;
    run.First = catalogue.cbegin();
    run.Last = catalogue.cend();
    run.OutputDir = PathFromText(outputDir);
    run.TargetFileName = target;
    return run;
  }

  std::string Tile(int n) const { return TileFileName(PathFromText(output), n); }

  // Adds a detailed photograph, whose tile is far larger than the solid ones, as the last entry;
  // returns its average colour, which a target pixel names to pick it.
  uint32_t AddDetailed() {
    const QString detailed = base + "/z-detailed.jpg";
    QFile::copy(QString::fromStdString(TestData("jpeg/good/jd-progressive3.jpg")), detailed);
    TilePicture z{PathFromText(detailed)};
    ComputeSignature(z);
    catalogue.push_back(z);
    return uint32_t(z.Red) << 16 | uint32_t(z.Green) << 8 | uint32_t(z.Blue);
  }
};

const std::vector<uint32_t> kColours = {Grey(20), Grey(120), Grey(220)};


// Real photographs and one large one (a photograph enlarged, with grain, so that its tile is
// megabytes), and a target of six pixels whose picks are known: the large one third and last.
struct KillScene {
  QTemporaryDir dir;
  std::string base = PathFromText(dir.filePath("base"));
  std::string output = PathFromText(dir.filePath("out"));
  TilePictures catalogue;
  std::vector<int> picks = {0, 1, 3, 0, 2, 3};

  KillScene() {
    QDir().mkpath(TextFromPath(base));
    QDir().mkpath(TextFromPath(output));
    const char* photos[] = {"jpeg/good/ljt-testorig.jpg", "jpeg/good/gen-testorig-grayscale.jpg",
                            "jpeg/good/jd-restarts.jpg"};
    for (int i = 0; i < 3; ++i) {
      catalogue.push_back(TilePicture{Join(base, QString("p%1.jpg").arg(i).toStdString())});
      QFile::copy(QString::fromStdString(TestData(photos[i])), TextFromPath(catalogue.back().FileName));
    }
    TJPEGImage photo;
    photo.LoadFromFile(TestData(photos[0]));
    TBitmap small, large(2400, 1600);
    photo.AssignTo(small);
    uint32_t seed = 99;
    for (int y = 0; y < large.Height(); ++y)
      for (int x = 0; x < large.Width(); ++x) {
        const uint32_t word = small.ScanLine(y * small.Height() / large.Height())[x * small.Width() / large.Width()];
        const int grain = int((seed = seed * 1103515245 + 12345) >> 27) - 16;
        large.ScanLine(y)[x] = PixelWord(std::clamp(Red(word) + grain, 0, 255), std::clamp(Green(word) + grain, 0, 255),
                                         std::clamp(Blue(word) + grain, 0, 255));
      }
    catalogue.push_back(TilePicture{Join(base, "z-large.jpg")});
    SaveJpegFile(large, catalogue.back().FileName);
    for (TilePicture& tile : catalogue) ComputeSignature(tile);
  }

  std::string Target(size_t pixels) const {
    const std::string path = PathFromText(dir.filePath(QString("target%1.bmp").arg(pixels)));
    std::vector<uint32_t> words;
    for (size_t i = 0; i < pixels; ++i) {
      const TilePicture& pick = catalogue[size_t(picks[i])];
      words.push_back(PixelWord(pick.Red, pick.Green, pick.Blue));
    }
    WriteBmp(path, int(pixels), 1, words);
    return path;
  }

  TileAssignment Make(size_t pixels) const {
    TileAssignment run;
    run.First = catalogue.cbegin();
    run.Last = catalogue.cend();
    run.OutputDir = output;
    run.TargetFileName = Target(pixels);
    return run;
  }

  // Tile name -> the reference encoding of its pick.
  std::map<std::string, QByteArray> Reference() const {
    std::map<std::string, QByteArray> reference;
    for (size_t i = 0; i < picks.size(); ++i)
      reference[TileFileName("", int32_t(i + 1)).substr(1)] = ReferenceEncoding(catalogue[size_t(picks[i])].FileName);
    return reference;
  }

  // What is wrong with the output directory: anything but whole tiles, each its pick's reference
  // encoding, from `least` to `most` of them (and, where `temporaryAllowed`, temporary files of a
  // tile's name).
  QString Problems(const std::map<std::string, QByteArray>& reference, size_t least, size_t most,
                   bool temporaryAllowed = false) const {
    QStringList present = Entries(TextFromPath(output));
    if (temporaryAllowed) {
      // A tile whose temporary file had its name but not yet its move when the process was killed:
      // whole, and the next START removes it.
      for (const QString& name : present) {
        const std::optional<std::string> finalName = FinalNameOf(name.toStdString());
        const auto expected = finalName ? reference.find(*finalName) : reference.end();
        if (finalName && (expected == reference.end() || ReadFile(Join(output, name.toStdString())) != expected->second))
          return name + " is a temporary file but not a whole tile";
      }
      present.removeIf([](const QString& name) { return FinalNameOf(name.toStdString()).has_value(); });
    }
    if (present.size() < qsizetype(least) || present.size() > qsizetype(most)) return "entries: " + present.join(", ");
    for (const QString& name : present) {
      const auto expected = reference.find(name.toStdString());
      if (expected == reference.end() || ReadFile(Join(output, name.toStdString())) != expected->second)
        return name + " is not a tile of its pick's reference encoding";
    }
    return {};
  }
};

#ifndef _WIN32
// Where a run is killed: before its first tile, half-way through writing a large tile (the
// third), between two tiles (after the fourth), half-way through the last (the sixth).
enum class KillPoint { BeforeFirstTile, MiddleOfLargeTile, BetweenTiles, DuringLast };

// The killed process: it runs up to the point, tells the test through `ready`, and waits there.
// The half-written tile is written as the run writes every tile: through a ReplacingFile.
[[noreturn]] void RunUntil(const KillScene& scene, KillPoint point, bool namedFiles, int ready) {
  ReplacingFile::UseUnnamedFiles(!namedFiles);
  const auto stopHere = [ready] {
    const char byte = 'k';
    if (write(ready, &byte, 1) == 1)
      for (;;) pause();
    _exit(2);
  };
  try {
    if (point == KillPoint::BeforeFirstTile) stopHere();
    if (point == KillPoint::BetweenTiles) {
      TileAssignment run = scene.Make(scene.picks.size());
      run.Run([&] { if (run.TileNumber == 4) stopHere(); }, [] { return false; });
    } else {
      const int tile = point == KillPoint::MiddleOfLargeTile ? 3 : 6;
      TileAssignment run = scene.Make(size_t(tile - 1));  // the same picks for the pixels before
      run.Run([] {}, [] { return false; });
      const std::vector<uint8_t> bytes = TranscodeTile(scene.catalogue[3].FileName).Bytes;
      ReplacingFile file(TileFileName(scene.output, tile));
      if (std::fwrite(bytes.data(), 1, bytes.size() / 2, file.Stream()) == bytes.size() / 2 && std::fflush(file.Stream()) == 0)
        stopHere();
    }
  } catch (...) {
  }
  _exit(3);
}
#endif

// What the writer that killedWhileWritingLeavesOnlyWholeTiles kills writes over and over: three
// photographs' bytes as tiles 1 to 3, the first large enough to take several writes.
const char* const kRewrittenTiles[] = {"jpeg/good/jd-mjpeg.jpg", "jpeg/good/gen-testorig-444.jpg",
                                       "jpeg/good/gen-testorig-cmyk-adobe.jpg"};

// The writer, a process of its own (this program started with --rewrite-tiles DIRECTORY MODE
// PICTURE...): writes each picture's bytes as tile 1, 2, 3 in DIRECTORY as a run writes tiles,
// round after round until it is killed, saying "ready" after the first round. MODE "named": as
// on a file system without unnamed files (or where Windows cannot take back a creation's mark).
int RewriteTiles(const std::string& directory, const std::string& mode, const std::vector<std::string>& pictures) {
  ReplacingFile::UseUnnamedFiles(mode != "named");
  std::vector<std::vector<uint8_t>> tiles;
  for (const std::string& picture : pictures) {
    const QByteArray bytes = ReadFile(picture);
    if (bytes.isEmpty()) return 2;
    tiles.emplace_back(bytes.begin(), bytes.end());
  }
  try {
    for (bool first = true;; first = false) {
      for (size_t i = 0; i < tiles.size(); ++i) WriteFileReplacing(TileFileName(directory, int32_t(i + 1)), tiles[i]);
      if (first) {
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
      }
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return 3;
}

}  // namespace

#ifndef _WIN32
Q_DECLARE_METATYPE(KillPoint)
#endif

class TestFaults : public QObject {
  Q_OBJECT
 private slots:
  void outputDirectoryGoesAway_data();
  void outputDirectoryGoesAway();
#ifndef _WIN32
  // A file size limit and a small file system that a test may mount, a process killed: POSIX only.
  void fileSizeLimit();
  void fullFileSystem();
  void killedRunLeavesOnlyWholeTiles_data();
  void killedRunLeavesOnlyWholeTiles();
#endif
  void killedProcessLeavesOnlyWholeTiles_data();
  void killedProcessLeavesOnlyWholeTiles();
  void killedWhileWritingLeavesOnlyWholeTiles_data();
  void killedWhileWritingLeavesOnlyWholeTiles();
  void basePictureReplacedAfterMeasuring_data();
  void basePictureReplacedAfterMeasuring();
  void hostileBaseDirectory();
};

void TestFaults::outputDirectoryGoesAway_data() {
  QTest::addColumn<bool>("becomesFile");
  QTest::addColumn<int>("workers");
  QTest::newRow("removed, one worker") << false << 1;
  QTest::newRow("removed, two workers") << false << 2;
  QTest::newRow("replaced by a file, two workers") << true << 2;
}

// After the second tile the output directory is moved away (and perhaps a file put in its
// place); the third tile fails, and the moved directory holds the two new tiles and the earlier
// files untouched.
void TestFaults::outputDirectoryGoesAway() {
  QFETCH(bool, becomesFile);
  QFETCH(int, workers);
  Scene s(kColours, {0, 1, 2, 0, 1});
  QVERIFY(WriteFile(s.Tile(5), "earlier run's tile 5"));
  QVERIFY(WriteFile((s.output + "/notes.txt").toStdString(), "the user's notes"));
  const QMap<QString, QByteArray> before = Checksums(s.output);
  const QString away = s.dir.filePath("moved");

  TileAssignment run = s.Make(s.output);
  run.Workers = workers;
  std::vector<int> written;
  bool failed = false;
  try {
    run.Run(
        [&] {
          written.push_back(run.TileNumber);
          if (run.TileNumber != 2) return;
          QDir().rename(s.output, away);
          if (becomesFile) WriteFile(PathFromText(s.output), "a file now");
        },
        [] { return false; });
  } catch (const EFCreateError& e) {
    failed = true;
    QVERIFY2(e.Message().find("tile0003.jpg") != std::string::npos, e.what());
    QVERIFY2(e.Message().find(ReasonFor(becomesFile ? Failure::NotADirectory : Failure::MissingDirectory)) !=
                 std::string::npos,
             e.what());
  }
  QVERIFY(failed);
  QVERIFY(run.FailedPicture.empty());  // not a picture's fault
  QCOMPARE(written, (std::vector<int>{1, 2}));
  QStringList moved = Entries(away);
#ifdef _WIN32
  // The run's workers wrote later tiles ahead into the directory before it moved, marked for
  // deletion; Windows deletes such a file as it is closed, but Wine deletes it by the path it was
  // made under, which the move took away. What stays is under temporary names of later tiles,
  // which the next START in that directory removes (below).
  moved.removeIf([](const QString& name) {
    const std::optional<std::string> tile = FinalNameOf(name.toStdString());
    return tile && *tile > "tile0002.jpg";
  });
#endif
  QCOMPARE(moved, (QStringList{"notes.txt", "tile0001.jpg", "tile0002.jpg", "tile0005.jpg"}));
  QVERIFY(IsWholeJpeg((away + "/tile0001.jpg").toStdString()) && IsWholeJpeg((away + "/tile0002.jpg").toStdString()));
  const QMap<QString, QByteArray> after = Checksums(away);
  QCOMPARE(after["notes.txt"], before["notes.txt"]);
  QCOMPARE(after["tile0005.jpg"], before["tile0005.jpg"]);
  if (becomesFile) QCOMPARE(ReadFile(PathFromText(s.output)), QByteArray("a file now"));
  // Nothing was written beside the directory either.
  const QStringList beside = becomesFile ? QStringList{"base", "moved", "out", "target.bmp"}
                                         : QStringList{"base", "moved", "target.bmp"};
  QCOMPARE(Entries(s.dir.path()), beside);

  // The directory comes back: the next run writes every tile.
  if (becomesFile) QVERIFY(QFile::remove(s.output));
  QVERIFY(QDir().rename(away, s.output));
  TileAssignment again = s.Make(s.output);
  QVERIFY(again.Run([] {}, [] { return false; }));
  for (int n = 1; n <= 5; ++n) QVERIFY(IsWholeJpeg(s.Tile(n)));
  QCOMPARE(Entries(s.output), (QStringList{"notes.txt", "tile0001.jpg", "tile0002.jpg", "tile0003.jpg", "tile0004.jpg",
                                           "tile0005.jpg"}));  // nothing the failed run wrote ahead
}

#ifndef _WIN32
// The disk fills as far as one process can see: a file size limit below the third tile's size.
// varnelle-bench runs the assignment in a child process that has the limit; the program ignores
// SIGXFSZ itself, so the write fails with EFBIG instead of killing it.
void TestFaults::fileSizeLimit() {
  Scene s(kColours, {0, 1});
  // The third pick is the detailed picture.
  const uint32_t detailed = s.AddDetailed();
  QVERIFY(WriteBmp(s.target, 4, 1, {kColours[0], kColours[1], detailed, kColours[2]}));
  const qint64 limit = 8192;
  QVERIFY(TranscodeTile(s.catalogue.back().FileName).Bytes.size() > size_t(limit));
  QVERIFY(TranscodeTile(s.catalogue[0].FileName).Bytes.size() < size_t(limit));
  QVERIFY(WriteFile(s.Tile(3), "earlier run's tile 3"));
  QVERIFY(WriteFile(s.Tile(4), "earlier run's tile 4"));
  const QMap<QString, QByteArray> before = Checksums(s.output);

  QProcess process;
  process.setChildProcessModifier([limit] {
    std::signal(SIGXFSZ, SIG_DFL);  // as a shell starts it
    const rlimit size{rlim_t(limit), rlim_t(limit)};
    setrlimit(RLIMIT_FSIZE, &size);
  });
  process.start(BenchProgram(), {"assign", s.base, QString::fromStdString(s.target), s.output});
  QVERIFY(process.waitForFinished(120000));
  QCOMPARE(process.exitStatus(), QProcess::NormalExit);
  QCOMPARE(process.exitCode(), 1);
  const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
  QCOMPARE(lines.size(), 3);  // two tiles, then the error
  QVERIFY2(lines[2].startsWith("error\t") && lines[2].contains("tile0003.jpg") && lines[2].contains("File too large"),
           lines[2].constData());

  const QMap<QString, QByteArray> after = Checksums(s.output);
  QCOMPARE(after.keys(), (QStringList{"tile0001.jpg", "tile0002.jpg", "tile0003.jpg", "tile0004.jpg"}));
  QVERIFY(IsWholeJpeg(s.Tile(1)) && IsWholeJpeg(s.Tile(2)));
  QCOMPARE(after["tile0003.jpg"], before["tile0003.jpg"]);
  QCOMPARE(after["tile0004.jpg"], before["tile0004.jpg"]);

  // Without the limit the same run completes.
  bool ok = false;
  int exitCode = -1;
  RunTool(BenchProgram(), {"assign", s.base, QString::fromStdString(s.target), s.output}, {}, &ok, &exitCode);
  QVERIFY(ok);
  QCOMPARE(exitCode, 0);
  for (int n = 1; n <= 4; ++n) QVERIFY(IsWholeJpeg(s.Tile(n)));
}

// A real full disk: a small tmpfs (needs the right to mount, as root has it in CI), filled so
// that the two small tiles fit and the detailed third one does not.
void TestFaults::fullFileSystem() {
  Scene s(kColours, {0, 1});
  const QString mountPoint = s.dir.filePath("small-disk");
  QDir().mkpath(mountPoint);
  if (mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0, "size=512k") != 0)
    QSKIP(qPrintable("cannot mount a small file system here: " + QString::fromLocal8Bit(strerror(errno))));
  struct Unmount {
    QString path;
    ~Unmount() { umount2(path.toLocal8Bit().constData(), MNT_DETACH); }
  } unmount{mountPoint};

  const uint32_t detailed = s.AddDetailed();
  QVERIFY(WriteBmp(s.target, 3, 1, {kColours[0], kColours[1], detailed}));
  const size_t detailedBytes = TranscodeTile(s.catalogue.back().FileName).Bytes.size();

  const std::string out = mountPoint.toStdString();
  QVERIFY(WriteFile(TileFileName(out, 3), "earlier run's tile 3"));
  // Fill the disk to leave room for the two small tiles (a block each) and a little more.
  struct statvfs info {};
  QCOMPARE(statvfs(out.c_str(), &info), 0);
  const qint64 block = qint64(info.f_bsize);
  const qint64 room = 4 * block;
  QVERIFY(qint64(detailedBytes) > room);
  QVERIFY(WriteFile(out + "/filler", QByteArray(qint64(info.f_bavail) * block - room, 'x')));
  const QMap<QString, QByteArray> before = Checksums(mountPoint);

  TileAssignment run = s.Make(mountPoint);
  std::vector<int> written;
  bool failed = false;
  try {
    run.Run([&] { written.push_back(run.TileNumber); }, [] { return false; });
  } catch (const EFCreateError& e) {
    failed = true;
    QVERIFY2(e.Message().find("tile0003.jpg") != std::string::npos &&
                 e.Message().find("No space left on device") != std::string::npos,
             e.what());
  }
  QVERIFY(failed);
  QCOMPARE(written, (std::vector<int>{1, 2}));
  const QMap<QString, QByteArray> after = Checksums(mountPoint);
  QCOMPARE(after.keys(), (QStringList{"filler", "tile0001.jpg", "tile0002.jpg", "tile0003.jpg"}));
  QCOMPARE(after["tile0003.jpg"], before["tile0003.jpg"]);
  QCOMPARE(after["filler"], before["filler"]);
  QVERIFY(IsWholeJpeg(TileFileName(out, 1)) && IsWholeJpeg(TileFileName(out, 2)));

  // Room made: the next run completes.
  QVERIFY(QFile::remove(mountPoint + "/filler"));
  TileAssignment again = s.Make(mountPoint);
  QVERIFY(again.Run([] {}, [] { return false; }));
  QVERIFY(IsWholeJpeg(TileFileName(out, 3)));
}

#endif

#ifndef _WIN32
void TestFaults::killedRunLeavesOnlyWholeTiles_data() {
  QTest::addColumn<KillPoint>("point");
  QTest::addColumn<bool>("namedFiles");  // the fallback of file systems without unnamed files
  const std::pair<KillPoint, const char*> points[] = {{KillPoint::BeforeFirstTile, "before the first tile"},
                                                      {KillPoint::MiddleOfLargeTile, "in the middle of a large tile"},
                                                      {KillPoint::BetweenTiles, "between tiles"},
                                                      {KillPoint::DuringLast, "during the last tile"}};
  for (const auto& [point, name] : points)
    for (bool named : {false, true}) QTest::addRow("%s, %s files", name, named ? "named" : "unnamed") << point << named;
}

// A run killed with SIGKILL (the system out of memory, the user ending it, the power gone) leaves
// only whole tiles, each the reference encoding of its pick: at once where files are first made
// without a name, and after the next run where they are named (which that run removes).
void TestFaults::killedRunLeavesOnlyWholeTiles() {
  QFETCH(KillPoint, point);
  QFETCH(bool, namedFiles);
  KillScene scene;
  const std::map<std::string, QByteArray> reference = scene.Reference();

  int ready[2];
  QCOMPARE(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    RunUntil(scene, point, namedFiles, ready[1]);
  }
  close(ready[1]);
  pollfd wait{ready[0], POLLIN, 0};
  char byte = 0;
  const bool reached = poll(&wait, 1, 120000) == 1 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  const bool halfWritten = point == KillPoint::MiddleOfLargeTile || point == KillPoint::DuringLast;
  // While the run lives, another run's clean-up leaves its named file alone: the run holds it.
  const QStringList beforeKill = Entries(TextFromPath(scene.output));
  RemoveStaleTemporaryFiles(scene.output, IsTileFileName);
  const QStringList afterCleanUp = Entries(TextFromPath(scene.output));
  kill(child, SIGKILL);
  int status = 0;
  QCOMPARE(waitpid(child, &status, 0), child);
  QVERIFY2(reached, "the run did not reach the point");
  QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  const size_t whole = point == KillPoint::BeforeFirstTile ? 0 : point == KillPoint::MiddleOfLargeTile ? 2
                       : point == KillPoint::BetweenTiles ? 4 : 5;
  QCOMPARE(afterCleanUp, beforeKill);
  if (namedFiles) {
    // The tiles before the point are whole. Beside them, named files of later tiles may be there,
    // their writers' locks gone with them: the half-written tile's, and those the run's workers
    // wrote ahead of the writer (whole or not). Only temporary names, of tiles after the point.
    const QStringList present = Entries(TextFromPath(scene.output));
    std::map<std::string, QByteArray> temporary;  // set aside while the tiles are checked
    for (const QString& name : present)
      if (const std::optional<std::string> finalName = FinalNameOf(name.toStdString())) {
        QVERIFY2(*finalName > TileFileName("", int32_t(whole)).substr(1), qPrintable(name));
        const std::string path = Join(scene.output, name.toStdString());
        temporary[path] = ReadFile(path);
        QVERIFY(QFile::remove(TextFromPath(path)));
      }
    if (halfWritten) QVERIFY2(!temporary.empty(), qPrintable(present.join(", ")));
    const QString wrong = scene.Problems(reference, whole, whole);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // Put back as they were: they are what the next run must remove.
    for (const auto& [path, bytes] : temporary) QVERIFY(WriteFile(path, bytes));
  } else {
    const QString wrong = scene.Problems(reference, whole, whole);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  }

  // The next run, on the same kind of file system, ends with every tile whole and nothing else.
  ReplacingFile::UseUnnamedFiles(!namedFiles);
  TileAssignment next = scene.Make(scene.picks.size());
  const bool completed = next.Run([] {}, [] { return false; });
  ReplacingFile::UseUnnamedFiles(true);
  QVERIFY(completed);
  const QString wrong = scene.Problems(reference, scene.picks.size(), scene.picks.size());
  QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}
#endif

void TestFaults::killedProcessLeavesOnlyWholeTiles_data() {
  QTest::addColumn<int>("printed");  // the tiles varnelle-bench has reported before it is killed
  for (int printed : {0, 1, 2, 4}) QTest::addRow("after %d tiles", printed) << printed;
}

// varnelle-bench runs the same assignment in a process of its own, killed (SIGKILL, or
// TerminateProcess on Windows) as soon as it has reported some tiles, while it writes the next:
// at once only whole tiles are there, each its pick's reference encoding, and no other file but,
// killed in the moment between a whole tile's naming and its move over the tile, that tile's named
// temporary file (Linux names an unnamed file before it renames it; Windows closes the file marked
// for deletion before its move), which the next run removes.
void TestFaults::killedProcessLeavesOnlyWholeTiles() {
  QFETCH(int, printed);
  KillScene scene;
  const std::map<std::string, QByteArray> reference = scene.Reference();
  QProcess process;
  process.start(BenchProgram(), {"assign", TextFromPath(scene.base), TextFromPath(scene.Target(scene.picks.size())),
                                 TextFromPath(scene.output)});
  QVERIFY(process.waitForStarted(30000));
  QByteArray lines;
  while (lines.count('\n') < printed && process.waitForReadyRead(60000)) lines += process.readAllStandardOutput();
  const qsizetype reported = lines.count('\n');  // the tiles it had written when it was killed, at least
  QVERIFY(reported >= printed);
  process.kill();
  // On a busy machine the run may have ended by itself while its last lines were read: then
  // waitForFinished has nothing to wait for (and says false).
  QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(30000));
  const QString wrong = scene.Problems(reference, size_t(reported), scene.picks.size(), true);
  QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  // Whatever was left goes with the next run, which ends with every tile whole and nothing else.
  TileAssignment next = scene.Make(scene.picks.size());
  QVERIFY(next.Run([] {}, [] { return false; }));
  const QString left = scene.Problems(reference, scene.picks.size(), scene.picks.size());
  QVERIFY2(left.isEmpty(), qPrintable(left));
}

void TestFaults::killedWhileWritingLeavesOnlyWholeTiles_data() {
  QTest::addColumn<QString>("mode");
  QTest::newRow("unnamed (Linux), marked at creation (Windows)") << "default";
  QTest::newRow("named, marked after creation") << "named";
}

// A process writing tiles over and over, as a run writes them, is killed (SIGKILL, or
// TerminateProcess on Windows) hundreds of times, each time at a random instant of its writing:
// after a file's creation, during its writes, around its move. At once the directory holds the
// three tiles, each whole, and besides them at most the temporary file of the tile being written:
// whole (killed between its naming or unmarking and its move), or, only where files are named from
// their creation ("named"), any part of it. The clean-up that starts every run then leaves the
// whole tiles alone. VARNELLE_KILLS sets how many kills (100 a row: under Wine, where each costs
// the start of a process, half a second, a fifth of the kills in the "named" row leave a file
// that the other row must never leave).
void TestFaults::killedWhileWritingLeavesOnlyWholeTiles() {
  QFETCH(QString, mode);
  QTemporaryDir dir;
  const std::string output = PathFromText(dir.path());
  QStringList arguments = {"--rewrite-tiles", dir.path(), mode};
  std::map<std::string, QByteArray> tiles;
  for (const char* picture : kRewrittenTiles) {
    arguments << QString::fromStdString(TestData(picture));
    tiles[TileFileName("", int32_t(tiles.size() + 1)).substr(1)] = ReadFile(TestData(picture));
  }
  const int kills = qEnvironmentVariableIsSet("VARNELLE_KILLS") ? qEnvironmentVariableIntValue("VARNELLE_KILLS") : 100;
  QRandomGenerator random(20261217);
  int wholeLeft = 0, partLeft = 0;
  for (int kill = 0; kill < kills; ++kill) {
    QProcess writer;
    writer.start(QCoreApplication::applicationFilePath(), arguments);
    QVERIFY2(writer.waitForReadyRead(60000), qPrintable(writer.readAllStandardError()));
    QThread::usleep(random.bounded(2000));  // a few rounds at most: anywhere in a tile's writing
    writer.kill();
    QVERIFY(writer.waitForFinished(30000));
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);  // killed, not ended by a failure

    const QStringList present = Entries(dir.path());
    int temporary = 0;
    for (const QString& name : present) {
      const QByteArray bytes = ReadFile(Join(output, name.toStdString()));
      const auto tile = tiles.find(name.toStdString());
      if (tile != tiles.end()) {
        QVERIFY2(bytes == tile->second, qPrintable(QString("kill %1: %2 is not whole").arg(kill).arg(name)));
        continue;
      }
      const std::optional<std::string> finalName = FinalNameOf(name.toStdString());
      const auto of = finalName ? tiles.find(*finalName) : tiles.end();
      QVERIFY2(of != tiles.end(), qPrintable(QString("kill %1: %2 is neither a tile nor its temporary file").arg(kill).arg(name)));
      ++temporary;
      if (bytes == of->second) {
        ++wholeLeft;
      } else {
        QVERIFY2(mode == "named" && of->second.startsWith(bytes),
                 qPrintable(QString("kill %1: %2 is a temporary file, %3 of %4 bytes of its tile")
                                .arg(kill).arg(name).arg(bytes.size()).arg(of->second.size())));
        ++partLeft;
      }
    }
    QVERIFY2(present.size() == qsizetype(tiles.size()) + temporary && temporary <= 1,
             qPrintable(QString("kill %1: %2").arg(kill).arg(present.join(", "))));

    RemoveStaleTemporaryFiles(output, IsTileFileName);
    QCOMPARE(Entries(dir.path()), (QStringList{"tile0001.jpg", "tile0002.jpg", "tile0003.jpg"}));
  }
  qInfo("%d kills: %d left a whole tile under its temporary name, %d part of one; the clean-up removed them", kills,
        wholeLeft, partLeft);
}

void TestFaults::basePictureReplacedAfterMeasuring_data() {
  QTest::addColumn<int>("workers");
  QTest::addColumn<QString>("kind");  // what the picture becomes
  for (const QString& kind : QStringList{"garbage"} + SpecialFileKinds())
    for (int workers : {1, 4}) QTest::addRow("%s, %d workers", qPrintable(kind), workers) << workers << kind;
}

// The signatures were taken; then the third picture becomes garbage, or its path names a pipe or
// a device. The run stops at the third tile, at once: the first two are new, every later file of
// the earlier run is as it was, no temporary file is left.
void TestFaults::basePictureReplacedAfterMeasuring() {
  QFETCH(int, workers);
  QFETCH(QString, kind);
  Scene s(kColours, {0, 1, 2, 0, 1, 2});
  for (int n = 1; n <= 6; ++n) QVERIFY(WriteFile(s.Tile(n), QByteArray("earlier run's tile ") + char('0' + n)));
  const QMap<QString, QByteArray> before = Checksums(s.output);
  std::string& third = s.catalogue[2].FileName;
  SpecialFile special;
  if (kind == "garbage") {
    QVERIFY(WriteFile(third, "garbage: not a picture any more"));
  } else {
    QVERIFY(QFile::remove(TextFromPath(third)));
    special = MakeSpecialFile(PathFromText(s.base), "p2.jpg", kind);
    QVERIFY(!special.Path.empty());
    third = special.Path;  // the same path on POSIX; where the system keeps pipes, or NUL, on Windows
  }

  TileAssignment run = s.Make(s.output);
  run.Workers = workers;
  QElapsedTimer timer;
  timer.start();
  try {
    run.Run([] {}, [] { return false; });
    QFAIL("the run went through a picture it cannot read");
  } catch (const EJPEG& e) {
    QVERIFY(kind == "garbage" && !e.Message().empty());
  } catch (const EFOpenError& e) {
    QCOMPARE(QString::fromStdString(e.Message()),
             QString::fromUtf8("ファイル %1 は開けません。 %2 ").arg(TextFromPath(third), special.Reason));
  }
  QVERIFY2(timer.elapsed() < 5000, qPrintable(QString("took %1 ms").arg(timer.elapsed())));
  QCOMPARE(run.FailedPicture, s.catalogue[2].FileName);  // the error box names it
  const QMap<QString, QByteArray> after = Checksums(s.output);
  QCOMPARE(after.keys(), before.keys());
  QVERIFY(IsWholeJpeg(s.Tile(1)) && IsWholeJpeg(s.Tile(2)));
  for (int n = 3; n <= 6; ++n) QCOMPARE(after[QString("tile%1.jpg").arg(n, 4, 10, QChar('0'))],
                                        before[QString("tile%1.jpg").arg(n, 4, 10, QChar('0'))]);
}

// A base directory as a careless collection holds it: thousands of files that are not pictures,
// links to directories, a link that leads nowhere, and picture names with every byte from 1 to
// 255 that the system allows in a name (on Windows every such character, U+0001 to U+00FF). The scan takes exactly the pictures (and the dangling link, which
// then fails clearly when measured); without the link every picture is measured and used.
void TestFaults::hostileBaseDirectory() {
  QTemporaryDir dir;
  const std::string base = PathFromText(dir.filePath("base"));
  QVERIFY(QDir().mkpath(TextFromPath(base)));
  const RemovedByBytes removeBase{base};  // names that are not valid text
  const std::string dark = PathFromText(dir.filePath("dark.jpg")), light = PathFromText(dir.filePath("light.jpg"));
  WriteSolidJpeg(dark, 8, 6, Grey(30));
  WriteSolidJpeg(light, 8, 6, Grey(230));

  for (int i = 0; i < 3000; ++i) QVERIFY(WriteFile(Join(base, std::to_string(i) + ".txt"), "not a picture"));
  // Links, where the system makes them (not under Wine).
  const bool links = MakeSymbolicLink(PathFromText(dir.path()), Join(base, "dir0.jpg"));
  for (int i = 1; links && i < 20; ++i) {
    // Built piece by piece: "dir" + std::to_string(i) draws GCC 12's false -Wrestrict (its bug 105329).
    std::string name = "dir";
    name += std::to_string(i) + ".jpg";
    QVERIFY(MakeSymbolicLink(PathFromText(dir.path()), Join(base, name)));
  }
  std::set<std::string> pictures;
  for (int code = 1; code <= 255; ++code) {
    if (!AllowedInName(code)) continue;
    std::string name = "p";
    name += CharacterInName(code) + ".jpg";
    QVERIFY2(MakeHardLink(code % 2 ? dark : light, Join(base, name)), qPrintable(QString("character %1").arg(code)));
    pictures.insert(Join(base, name));
  }
  const std::string dangling = Join(base, "zz-gone.jpg");
  if (links) QVERIFY(MakeSymbolicLink(Join(base, "nowhere"), dangling));

  TilePictures catalogue;
  ScanBaseDirectory(base, catalogue);
  std::set<std::string> scanned;
  for (const TilePicture& tile : catalogue) scanned.insert(tile.FileName);
  std::set<std::string> expected = pictures;
  if (links) expected.insert(dangling);
  QVERIFY(scanned == expected);
  QCOMPARE(catalogue.size(), pictures.size() + (links ? 1 : 0));

  // Measured in catalogue order, the dangling link (named last) fails with the file's path.
  if (links) {
    SignaturePool pool(catalogue.begin(), int32_t(catalogue.size()), 2);
    for (int32_t i = 0; i + 1 < int32_t(catalogue.size()); ++i) pool.WaitFor(i);
    try {
      pool.WaitFor(int32_t(catalogue.size()) - 1);
      QFAIL("a link that leads nowhere was measured");
    } catch (const EFOpenError& e) {
      QVERIFY2(e.Message().find(dangling) != std::string::npos, e.what());
    }
  }

  // The user removes the link: every picture is measured, and a run uses them.
  if (links) QVERIFY(QFile::remove(TextFromPath(dangling)));
  ScanBaseDirectory(base, catalogue);
  QCOMPARE(catalogue.size(), pictures.size());
  {
    SignaturePool pool(catalogue.begin(), int32_t(catalogue.size()), 2);
    for (int32_t i = 0; i < int32_t(catalogue.size()); ++i) pool.WaitFor(i);
  }
  for (const TilePicture& tile : catalogue) QVERIFY(tile.Red == 30 || tile.Red == 230);
  const std::string target = PathFromText(dir.filePath("target.bmp"));
  QVERIFY(WriteBmp(target, 8, 1, std::vector<uint32_t>(8, Grey(30))));
  const std::string output = PathFromText(dir.filePath("out"));
  QVERIFY(QDir().mkpath(TextFromPath(output)));
  TileAssignment run;
  run.First = catalogue.cbegin();
  run.Last = catalogue.cend();
  run.OutputDir = output;
  run.TargetFileName = target;
  std::set<std::string> used;
  QVERIFY(run.Run([&] { used.insert(run.Best->FileName); }, [] { return false; }));
  QCOMPARE(Entries(TextFromPath(output)).size(), 8);
  QVERIFY(used.size() >= 2);  // never the same picture twice in a row
}

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--rewrite-tiles")
    return RewriteTiles(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  QCoreApplication app(argc, argv);
  TestFaults test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "tiles/tile_name.h"
#include "tst_faults.moc"
