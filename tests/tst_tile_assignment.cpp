// The tile assignment run over small fixtures: which entry each pixel gets (exclusion, carry,
// ties), the tile files it writes, and how it fails.
#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <random>

#include "catalogue/catalogue_scan.h"
#include "platform/exceptions.h"
#include "platform/system/replacing_file.h"
#include "run/tile_assignment.h"
#include "run/tile_pipeline.h"
#include "test_support.h"

namespace {

// Entry 0 is base0.jpg at 8 by 6, entry 2 is base2.jpg at 10 by 6: entries of equal colour still
// have their own file and their own width.
TilePicture Entry(const QTemporaryDir& dir, int index, uint32_t colour) {
  return SolidEntry(PathFromText(dir.filePath(QString("base%1.jpg").arg(index))), colour, 8 + index, 6);
}


// One small catalogue, target and output directory in a temporary directory that goes away with
// the fixture. Runs made from it point into it, so the fixture must outlive them.
struct Fixture {
  QTemporaryDir dir;
  TilePictures catalogue;
  std::string target;
  std::string output;
  // Catalogue indices in the order the tiles were reported. They add up over several runs of one
  // fixture, since nothing clears them.
  std::vector<int> picks;

  // The order of `colours` fixes the indices the tests expect: the first colour becomes entry 0.
  // The output directory is created empty, so whatever is found there later came from the test or
  // the run.
  Fixture(const std::vector<uint32_t>& colours, int width, int height, const std::vector<uint32_t>& pixels) {
    for (size_t i = 0; i < colours.size(); ++i) catalogue.push_back(Entry(dir, int(i), colours[i]));
    target = PathFromText(dir.filePath("target.bmp"));
    WriteBmp(target, width, height, pixels);
    output = PathFromText(dir.filePath("out"));
    QDir().mkpath(TextFromPath(output));
  }

  // First and Last are iterators into this fixture's catalogue, so the catalogue must not grow or
  // shrink while the run is in use. Workers keeps its default; a test that cares sets it
  // afterwards.
  TileAssignment Make() const {
    TileAssignment run;
    run.First = catalogue.cbegin();
    run.Last = catalogue.cend();
    run.OutputDir = output;
    run.TargetFileName = target;
    return run;
  }

  // Runs to the end, as the second callback always declines to stop; a test of stopping has to
  // call TileAssignment::Run itself. `extra` runs after the pick is recorded, while the run's
  // fields still describe that tile. Exceptions pass through to the caller, with the picks up to
  // that point kept.
  bool Run(TileAssignment& run, const std::function<void()>& extra = {}) {
    return run.Run(
        [&] {
          picks.push_back(int(run.Best - run.First));
          if (extra) extra();
        },
        [] { return false; });
  }
};

}  // namespace

class TestTileAssignment : public QObject {
  Q_OBJECT
 private slots:
  void picks_data();
  void picks();
  void nearestIndexAgreesWithFullScan_data();
  void nearestIndexAgreesWithFullScan();
  void searchAgreesWithFullScan();
  void atMost999Tiles();
  void tileFilesAreTheReferenceEncodingOfThePick();
  void directoryTextEndingInSeparator();
  void earlierRunReplacedHigherNumbersKept();
  void stopRequestEndsAfterTheTile();
  void stopDiscardsTheFilesWrittenAhead();
  void outputDirectoryReplacedDuringTheRun();
  void missingOutputDirectory();
  void basePictureRemovedBeforeItsTile_data();
  void basePictureRemovedBeforeItsTile();
  void repeatedPicksGiveIdenticalBytes_data();
  void repeatedPicksGiveIdenticalBytes();
  void targetChangedAfterOpening();
  void existingLinkNotFollowed();
  void deepDirectoriesNamedInAnyScript();
  void startRemovesWhatAKilledRunLeft();
};

// The expected lists follow from three rules: a pixel may not take the entry the pixel before it
// took, the pixel's error is added to the next pixel's target, and the later of two equally near
// entries wins. Pixels are walked row by row, and neither exclusion nor carry restarts at a new
// row.
void TestTileAssignment::picks_data() {
  QTest::addColumn<std::vector<uint32_t>>("entries");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<std::vector<uint32_t>>("pixels");
  QTest::addColumn<std::vector<int>>("expected");
  using V = std::vector<uint32_t>;
  using P = std::vector<int>;
  QTest::newRow("1x1 target") << V{Grey(100), Grey(200)} << 1 << 1 << V{Grey(190)} << P{1};
  // With a single entry the exclusion leaves nothing to choose from, so the previous pick stands,
  // whatever the colour.
  QTest::newRow("one entry takes every tile")
      << V{Grey(100)} << 3 << 2 << V{Grey(0), Grey(255), Grey(50), 0xFF0000, 0x00FF00, Grey(100)}
      << P{0, 0, 0, 0, 0, 0};
  // Grey 100 matches entry 0 exactly, yet the second pixel must take 200 because entry 0 was just
  // used. With two entries only the first pixel has a choice; the rest alternate.
  QTest::newRow("two entries alternate") << V{Grey(100), Grey(200)} << 3 << 2 << V(6, Grey(100))
                                         << P{0, 1, 0, 1, 0, 1};
  // The first pixel, 250, is nearest to 200 and so starts with entry 1. After that the colours no
  // longer matter: the third pixel is black and still gets 200.
  QTest::newRow("two entries alternate, the other first")
      << V{Grey(100), Grey(200)} << 3 << 2 << V{Grey(250), Grey(250), Grey(0), Grey(0), Grey(250), Grey(0)}
      << P{1, 0, 1, 0, 1, 0};
  // Entries 1 and 2 both match exactly. The tie goes to 2; then 2 is excluded and 1 is taken; then
  // 2 is free again. Exact matches leave no error that could disturb this.
  QTest::newRow("equal nearest: later, then earlier")
      << V{Grey(0), Grey(150), Grey(150)} << 4 << 1 << V(4, Grey(150)) << P{2, 1, 2, 1};
  // Grey 100 everywhere; entries 100, 112 and 90. The second pixel may not repeat the first
  // pick; the third aims at 100 + (100 - 90) = 110; the fourth at 100 + (100 - 112) = 88, the
  // raw pixel's error and not the carry that came in.
  QTest::newRow("exclusion and carry across a row boundary, 2 wide")
      << V{Grey(100), Grey(112), Grey(90)} << 2 << 2 << V(4, Grey(100)) << P{0, 2, 1, 2};
  // The same four pixels in one column give the same picks as the 2 by 2 target, though here every
  // step crosses a row boundary.
  QTest::newRow("exclusion and carry across row boundaries, 1 wide")
      << V{Grey(100), Grey(112), Grey(90)} << 1 << 4 << V(4, Grey(100)) << P{0, 2, 1, 2};
  // An exact match carries nothing: the second pixel (101) then picks 104 over 97.
  QTest::newRow("exact match passes no carry")
      << V{Grey(100), Grey(97), Grey(104)} << 2 << 1 << V{Grey(100), Grey(101)} << P{0, 2};
  // Blue for the blue pixel; red for the first red one; the second may not repeat red, so the
  // orange entry.
  QTest::newRow("colours, not only greys")
      << V{0xFF0000, 0x00FF00, 0x0000FF, 0xFF2000} << 3 << 1 << V{0x0000F0, 0xF00000, 0xF00000} << P{2, 0, 3};
}

void TestTileAssignment::picks() {
  QFETCH(std::vector<uint32_t>, entries);
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(std::vector<uint32_t>, pixels);
  QFETCH(std::vector<int>, expected);
  Fixture f(entries, width, height, pixels);
  TileAssignment run = f.Make();
  QVERIFY(f.Run(run));
  QCOMPARE(f.picks, expected);
  // Make leaves the size unset, so these values show that the run took it from the target file.
  QCOMPARE(run.TargetWidth, width);
  QCOMPARE(run.TargetHeight, height);
  QStringList files;
  // Tile numbers start at 1 while picks start at 0, so pick i is in tile i + 1. Comparing the
  // whole listing also catches a surplus file, such as a temporary one left behind.
  for (size_t i = 1; i <= expected.size(); ++i) files << QString::asprintf("tile%04d.jpg", int(i));
  QCOMPARE(Entries(TextFromPath(f.output)), files);
}

// Catalogues of YCbCr coordinates, built from a seed.
enum class Shape { Spread, FewColours, OneY, Doubling, Single, Empty };

// Draws from the caller's generator, so the result depends on its state as well as on the shape.
// The shapes differ in how well distances in Y alone can tell entries apart and in how many
// entries are equal.
std::vector<YCbCr> Coordinates(Shape shape, size_t count, std::mt19937& random) {
  std::uniform_int_distribution<int> channel(0, 255);
  // The first two differ by one step of blue, so near misses occur among the exact ties.
  const YCbCr few[] = {ColourTransform(10, 200, 30), ColourTransform(10, 200, 31), ColourTransform(90, 90, 90),
                       ColourTransform(255, 0, 0)};
  std::vector<YCbCr> c;
  for (size_t i = 0; i < count; ++i) {
    switch (shape) {
      case Shape::Spread: c.push_back(ColourTransform(channel(random), channel(random), channel(random))); break;
      case Shape::FewColours: c.push_back(few[random() % 4]); break;
      // Y is the same for all entries, while Cb and Cr range from -500000 to 520000 in steps of
      // 4000. Only those two can decide which entry is nearest.
      case Shape::OneY: c.push_back({500000, channel(random) * 4000 - 500000, channel(random) * 4000 - 500000}); break;
      // Y runs through the powers of two from 1 to 1048576 while Cb and Cr stay close to zero. The
      // pattern repeats after 105 entries, so entry 105 equals entry 0 and there are ties as well.
      case Shape::Doubling: c.push_back({1 << (i % 21), int32_t(i % 7) * 3, -int32_t(i % 5)}); break;
      // Single and Empty end up here. What sets them apart is the count of 1 or 0, not the
      // colours.
      default: c.push_back(ColourTransform(channel(random), channel(random), channel(random)));
    }
  }
  return c;
}

void TestTileAssignment::nearestIndexAgreesWithFullScan_data() {
  QTest::addColumn<int>("shape");
  QTest::addColumn<int>("count");
  QTest::newRow("spread over the colour space") << int(Shape::Spread) << 3000;
  QTest::newRow("few colours: ties everywhere") << int(Shape::FewColours) << 300;
  QTest::newRow("one Y: nothing to prune") << int(Shape::OneY) << 400;
  QTest::newRow("Y doubling: a deep tree") << int(Shape::Doubling) << 500;
  QTest::newRow("two entries") << int(Shape::Spread) << 2;
  QTest::newRow("single entry") << int(Shape::Single) << 1;
  QTest::newRow("empty") << int(Shape::Empty) << 0;
}

// The index must choose exactly what measuring every entry chooses: the nearest, the latest among
// equals, never the excluded entry, and `best` unchanged when nothing is left.
void TestTileAssignment::nearestIndexAgreesWithFullScan() {
  QFETCH(int, shape);
  QFETCH(int, count);
  // Each row's shape and count give a seed of its own, for instance 1300 for 300 entries of
  // FewColours, so a failing row repeats when run alone.
  std::mt19937 random(uint32_t(shape * 1000 + count));
  const std::vector<YCbCr> entries = Coordinates(Shape(shape), size_t(count), random);
  const NearestIndex index(entries);
  std::uniform_int_distribution<int> channel(0, 255);
  std::uniform_int_distribution<int> carry(-600000, 600000);  // a previous pixel's error
  for (int query = 0; query < 3000; ++query) {
    YCbCr target = ColourTransform(channel(random), channel(random), channel(random));
    // Every other target is pushed away from a real colour, as a carried error does in a run, and
    // may lie far outside the range of the entries.
    if (query % 2) target = {target.Y + carry(random), target.Cb + carry(random), target.Cr + carry(random)};
    // Every fifth target is replaced by an entry's own coordinates, at distance 0. The check of
    // count keeps the remainder from dividing by zero for the empty catalogue.
    if (query % 5 == 0 && count > 0) target = entries[random() % size_t(count)];  // exact hits
    const ptrdiff_t unexcluded = NearestEntry(entries, target, -1, -1);
    // Queries take turns: nothing excluded; the winner excluded, which forces the runner-up; some
    // entry excluded at random. For the empty catalogue the last case excludes 7, an index that
    // does not exist.
    const ptrdiff_t excluded = query % 3 == 0   ? -1
                               : query % 3 == 1 ? unexcluded
                                                : (count ? ptrdiff_t(random() % size_t(count)) : 7);
    // The starting value may lie beyond the catalogue, for it is only handed back when no entry is
    // left. With one entry that is itself excluded, a `best` of 37 must come back as 37.
    const ptrdiff_t best = query % 4 == 0 ? -1 : ptrdiff_t(random() % 50);
    const ptrdiff_t expected = NearestEntry(entries, target, excluded, best);
    const ptrdiff_t actual = index.Nearest(target, excluded, best);
    if (actual != expected)
      QFAIL(qPrintable(QString("query %1: target %2 %3 %4, excluded %5, best %6: %7 instead of %8")
                           .arg(query).arg(target.Y).arg(target.Cb).arg(target.Cr)
                           .arg(excluded).arg(best).arg(actual).arg(expected)));
  }
}

// The whole search over a catalogue of thousands, against the same walk measuring every entry.
void TestTileAssignment::searchAgreesWithFullScan() {
  std::mt19937 random(99);
  TilePictures catalogue;
  // Only the coordinates are filled in. These entries have no picture files, which is enough as
  // long as just the search is run.
  for (const YCbCr& c : Coordinates(Shape::Spread, 5000, random)) {
    TilePicture tile;
    tile.Y = c.Y;
    tile.Cb = c.Cb;
    tile.Cr = c.Cr;
    catalogue.push_back(tile);
  }
  // Entry 10 becomes a twin of entry 20: a target nearest to them gets 20, or 10 if 20 was the
  // pick before. The coordinates below are copied after this, so that both searches see the twins.
  catalogue[10] = catalogue[20];  // equal entries too
  std::vector<YCbCr> coordinates;
  for (const TilePicture& t : catalogue) coordinates.push_back({t.Y, t.Cb, t.Cr});

  TileAssignment run;
  run.First = catalogue.cbegin();
  run.Last = catalogue.cend();
  // The size and the bitmap are set by hand because Search is called directly, without Run and
  // without a target file.
  run.TargetWidth = 40;
  run.TargetHeight = 30;
  run.TargetBitmap = TBitmap(40, 30);
  std::uniform_int_distribution<int> channel(0, 255);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const int grey = channel(random);  // some runs of one colour, so exclusion matters
      // Columns 0 to 2, 7 to 9 and so on are one fixed red, so up to three neighbours want the
      // same entry. The others get random colours with equal red and blue.
      run.TargetBitmap.ScanLine(y)[x] = x % 7 < 3 ? PixelWord(200, 40, 40) : PixelWord(grey, channel(random), grey);
    }

  std::vector<ptrdiff_t> expected;
  ptrdiff_t previous = -1, best = -1;
  YCbCr carry;
  // The target has 1200 pixels, so the limit of 999 ends the walk inside a row. Both loops test
  // it, or the outer one would go on with the next row.
  for (int y = 0; y < 30 && expected.size() < 999; ++y)
    for (int x = 0; x < 40 && expected.size() < 999; ++x) {
      const uint32_t p = run.TargetBitmap.ScanLine(y)[x];
      const YCbCr colour = ColourTransform(Red(p), Green(p), Blue(p));
      best = NearestEntry(coordinates, {colour.Y + carry.Y, colour.Cb + carry.Cb, colour.Cr + carry.Cr}, previous, best);
      const YCbCr& pick = coordinates[size_t(best)];
      // The error is measured from the pixel's own colour, not from the target that already held a
      // carry. For a pixel of 100 aimed at 110 and given 112, -12 is passed on, not -2; errors
      // therefore do not pile up along the walk.
      carry = {colour.Y - pick.Y, colour.Cb - pick.Cb, colour.Cr - pick.Cr};
      expected.push_back(best);
      previous = best;
    }
  QCOMPARE(run.Search(), expected);
}

// A target of 40 by 30 has 1200 pixels, 201 more than a run turns into tiles.
void TestTileAssignment::atMost999Tiles() {
  std::vector<uint32_t> pixels(40 * 30);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = Grey(int(i % 256));
  Fixture f({Grey(60), Grey(180)}, 40, 30, pixels);
  TileAssignment run = f.Make();
  int lastTile = 0;
  // TileNumber is read inside the callback, so it is the number of the tile being reported; after
  // the run it holds the last one.
  QVERIFY(f.Run(run, [&] { lastTile = run.TileNumber; }));
  QCOMPARE(int(f.picks.size()), 999);
  QCOMPARE(lastTile, 999);
  // Tile 999 is pixel 998 counted from zero: 24 full rows of 40 make 960, which leaves column 38.
  QCOMPARE((lastTile - 1) / 40, 24);  // row
  QCOMPARE((lastTile - 1) % 40, 38);  // column
  const QStringList files = Entries(TextFromPath(f.output));
  QCOMPARE(files.size(), 999);
  QCOMPARE(files.first(), QString("tile0001.jpg"));
  QCOMPARE(files.last(), QString("tile0999.jpg"));
}

// Both pixels have the first entry's colour. The exclusion gives the second tile to the other
// entry, so one short run covers both pictures.
void TestTileAssignment::tileFilesAreTheReferenceEncodingOfThePick() {
  Fixture f({0x204060, 0xC08040}, 2, 1, {0x204060, 0x204060});
  TileAssignment run = f.Make();
  QVERIFY(f.Run(run));
  QCOMPARE(f.picks, (std::vector<int>{0, 1}));
  for (int i = 0; i < 2; ++i) {
    const QByteArray tile = ReadFile(TileFileName(f.output, i + 1));
    // Checked apart from the comparison, so that a missing tile and a failed reference, both
    // empty, cannot pass as equal.
    QVERIFY(!tile.isEmpty());
    QVERIFY(tile == ReferenceEncoding(f.catalogue[size_t(i)].FileName));
  }
}

// The name is made by plain joining: a separator already at the end is doubled, and an empty
// directory text gives a path that starts at the root. The run at the end shows that the doubled
// separator still leads to the same directory.
void TestTileAssignment::directoryTextEndingInSeparator() {
  const std::string sep(1, kPathSeparator);
  QCOMPARE(TileFileName(sep + "out", 7), sep + "out" + sep + "tile0007.jpg");
  QCOMPARE(TileFileName(sep + "out" + sep, 999), sep + "out" + sep + sep + "tile0999.jpg");
  QCOMPARE(TileFileName("", 12), sep + "tile0012.jpg");
  Fixture f({Grey(10)}, 1, 1, {Grey(10)});
  TileAssignment run = f.Make();
  run.OutputDir = f.output + sep;
  QVERIFY(f.Run(run));
  QCOMPARE(Entries(TextFromPath(f.output)), QStringList{"tile0001.jpg"});
}

void TestTileAssignment::earlierRunReplacedHigherNumbersKept() {
  Fixture f({Grey(10), Grey(240)}, 2, 1, {Grey(10), Grey(10)});
  QVERIFY(WriteFile(TileFileName(f.output, 1), "old tile 1"));
  QVERIFY(WriteFile(TileFileName(f.output, 5), "old tile 5"));
  TileAssignment run = f.Make();
  QVERIFY(f.Run(run));
  // FF D8 is the marker a JPEG starts with, so the old text is gone. Tile 5 lies beyond this run's
  // two tiles and must keep its contents.
  QVERIFY(ReadFile(TileFileName(f.output, 1)).startsWith("\xFF\xD8"));
  QVERIFY(ReadFile(TileFileName(f.output, 2)).startsWith("\xFF\xD8"));
  QCOMPARE(ReadFile(TileFileName(f.output, 5)), QByteArray("old tile 5"));
  QCOMPARE(Entries(TextFromPath(f.output)), (QStringList{"tile0001.jpg", "tile0002.jpg", "tile0005.jpg"}));
}

void TestTileAssignment::stopRequestEndsAfterTheTile() {
  Fixture f({Grey(10), Grey(240)}, 3, 1, std::vector<uint32_t>(3, Grey(10)));
  TileAssignment run = f.Make();
  // The stop callback says yes from the start, yet tile 1 is there: the request is honoured only
  // after a tile is finished. A stopped run returns false instead of raising.
  QVERIFY(!run.Run([] {}, [] { return true; }));
  QCOMPARE(Entries(TextFromPath(f.output)), QStringList{"tile0001.jpg"});
}

// While the writer is still on tile 1, the workers write the files of the tiles due next under
// temporary names (named files here, so that they can be seen); a stop then leaves tile 1 alone:
// the files written ahead go with the run, and no later tile got its name.
void TestTileAssignment::stopDiscardsTheFilesWrittenAhead() {
  Fixture f({Grey(10), Grey(240)}, 8, 1, std::vector<uint32_t>(8, Grey(10)));
  TileAssignment run = f.Make();
  run.Workers = 2;
  const QString output = TextFromPath(f.output);
  const QRegularExpression ahead("^\\.tile000[2-8]\\.jpg\\.[0-9a-f]{16}\\.tmp$");
  QStringList seen;
  ReplacingFile::UseUnnamedFiles(false);
  const bool completed = run.Run(
      [&] {
        QDeadlineTimer deadline(60000);
        while (seen.isEmpty() && !deadline.hasExpired()) {
          seen = Entries(output).filter(ahead);
          QThread::msleep(1);
        }
      },
      [] { return true; });
  ReplacingFile::UseUnnamedFiles(true);
  QVERIFY(!completed);
  QVERIFY2(!seen.isEmpty(), "no file was written ahead");
  QCOMPARE(Entries(output), QStringList{"tile0001.jpg"});
  QVERIFY(IsWholeJpeg(TileFileName(f.output, 1)));
}

// After tile 1 the output directory is moved away and, a moment later, made anew. Whatever the
// workers wrote ahead meanwhile (into the moved directory, or failing to find one), each later
// tile is written in its turn where its name says: the run completes in the new directory, and
// the moved one keeps tile 1 alone.
void TestTileAssignment::outputDirectoryReplacedDuringTheRun() {
  Fixture f({Grey(10), Grey(240)}, 8, 1, std::vector<uint32_t>(8, Grey(10)));
  TileAssignment run = f.Make();
  run.Workers = 2;
  const QString output = TextFromPath(f.output), moved = f.dir.filePath("moved");
  QVERIFY(run.Run(
      [&] {
        if (run.TileNumber != 1) return;
        QVERIFY(QDir().rename(output, moved));
        QThread::msleep(200);  // the workers go on writing ahead meanwhile
        QVERIFY(QDir().mkdir(output));
      },
      [] { return false; }));
  QStringList left = Entries(moved);
#ifdef _WIN32
  // Files written ahead into it, marked for deletion: Windows deletes them as they are closed, Wine
  // by the path they were made under, which the move took away. Only temporary names stay.
  left.removeIf([](const QString& name) { return FinalNameOf(name.toStdString()).has_value(); });
#endif
  QCOMPARE(left, QStringList{"tile0001.jpg"});
  QStringList tiles;
  for (int n = 2; n <= 8; ++n) tiles << QString("tile%1.jpg").arg(n, 4, 10, QChar('0'));
  QCOMPARE(Entries(output), tiles);
  for (int n = 2; n <= 8; ++n) QVERIFY(IsWholeJpeg(TileFileName(f.output, n)));
}

void TestTileAssignment::missingOutputDirectory() {
  Fixture f({Grey(10)}, 2, 1, {Grey(10), Grey(10)});
  TileAssignment run = f.Make();
  // The run does not create its output directory. It fails before the first tile is reported, and
  // the listing of the parent shows that no "missing" directory came into being.
  run.OutputDir = f.output + "/missing";
  QVERIFY_THROWS_EXCEPTION(EFCreateError, f.Run(run));
  QVERIFY(f.picks.empty());
  QVERIFY(Entries(TextFromPath(f.output)).isEmpty());
}

void TestTileAssignment::basePictureRemovedBeforeItsTile_data() {
  QTest::addColumn<int>("workers");
  QTest::addColumn<bool>("garbage");
  QTest::newRow("removed, one worker") << 1 << false;
  QTest::newRow("removed, four workers") << 4 << false;
  QTest::newRow("replaced by garbage, four workers") << 4 << true;
}

// The second entry's file goes away after its signature was taken: the run writes the first
// tile, fails at the second, and leaves nothing after it, however far ahead the workers got.
void TestTileAssignment::basePictureRemovedBeforeItsTile() {
  QFETCH(int, workers);
  QFETCH(bool, garbage);
  // Six equal pixels and two entries make the picks alternate, so tiles 2, 4 and 6 need the second
  // picture while 3 and 5 could be made without it.
  Fixture f({Grey(10), Grey(200)}, 6, 1, std::vector<uint32_t>(6, Grey(10)));
  // The entry keeps its coordinates when its file is gone, so the search still picks it and the
  // failure comes only when the tile is made.
  const std::string second = f.catalogue[1].FileName;
  if (garbage) QVERIFY(WriteFile(second, "not a picture any more"));
  else QVERIFY(QFile::remove(TextFromPath(second)));
  TileAssignment run = f.Make();
  run.Workers = workers;
  // A file that opens but does not decode raises a different exception from one that cannot be
  // opened.
  if (garbage) QVERIFY_THROWS_EXCEPTION(EJPEG, f.Run(run));
  else QVERIFY_THROWS_EXCEPTION(EFOpenError, f.Run(run));
  QCOMPARE(f.picks, std::vector<int>{0});
  QCOMPARE(Entries(TextFromPath(f.output)), QStringList{"tile0001.jpg"});
  // FF D9 is the marker that ends a JPEG, so the tile before the failure was written out in full.
  QVERIFY(ReadFile(TileFileName(f.output, 1)).endsWith("\xFF\xD9"));
}

// Two pictures are picked seven times in all. With room in the cache each is transcoded once,
// which makes 2; with no room, each pick needs its own, which makes at least 7.
void TestTileAssignment::repeatedPicksGiveIdenticalBytes_data() {
  QTest::addColumn<int>("workers");
  QTest::addColumn<qulonglong>("cacheBytes");
  QTest::addColumn<int>("transcoded");  // at least
  QTest::newRow("cached, one worker") << 1 << qulonglong(kTileCacheBytes) << 2;
  QTest::newRow("cached, four workers") << 4 << qulonglong(kTileCacheBytes) << 2;
  QTest::newRow("no room in the cache, two workers") << 2 << qulonglong(0) << 7;
}

void TestTileAssignment::repeatedPicksGiveIdenticalBytes() {
  QFETCH(int, workers);
  QFETCH(qulonglong, cacheBytes);
  QFETCH(int, transcoded);
  QTemporaryDir dir;
  // One picture is wider than high and the other higher than wide; both must come out as a cell of
  // 15 by 15.
  const TilePictures catalogue = {SolidEntry(PathFromText(dir.filePath("a.jpg")), 0x804020, 40, 30),
                                  SolidEntry(PathFromText(dir.filePath("b.jpg")), 0x204080, 30, 40)};
  // Declared before the pipeline, like the catalogue, and so destroyed after it: the workers
  // cannot outlive what they were given.
  const std::vector<ptrdiff_t> picks = {0, 1, 0, 1, 0, 1, 0};
  const QByteArray a = ReferenceEncoding(catalogue[0].FileName);
  const QByteArray b = ReferenceEncoding(catalogue[1].FileName);
  TilePipeline pipeline(catalogue.cbegin(), picks, workers, size_t(cacheBytes));
  for (size_t k = 0; k < picks.size(); ++k) {
    const auto tile = pipeline.Take(k);
    const QByteArray bytes(reinterpret_cast<const char*>(tile->Bytes.data()), qsizetype(tile->Bytes.size()));
    QVERIFY(bytes == (picks[k] == 0 ? a : b));
    QCOMPARE(QSize(tile->Cell.Width(), tile->Cell.Height()), QSize(15, 15));
    // Row 7, column 7 is the middle of the 15 by 15 cell. JPEG is lossy, so each channel may be
    // off by up to 3.
    const uint32_t centre = tile->Cell.ScanLine(7)[7], colour = picks[k] == 0 ? 0x804020u : 0x204080u;
    QVERIFY(std::abs(Red(centre) - Red(colour)) <= 3 && std::abs(Green(centre) - Green(colour)) <= 3 &&
            std::abs(Blue(centre) - Blue(colour)) <= 3);
  }
  // With the cache the count must be exact even with four workers: two of them wanting the same
  // picture at once must not both transcode it.
  if (cacheBytes > 0) QCOMPARE(int(pipeline.Transcoded()), transcoded);
  else QVERIFY(int(pipeline.Transcoded()) >= transcoded);
}

void TestTileAssignment::targetChangedAfterOpening() {
  Fixture f({Grey(10)}, 2, 1, {Grey(10), Grey(10)});
  // The fixture has already written a good target. Run loads the file itself, so a change made
  // after the choice shows only there, and before any tile is written.
  QVERIFY(WriteFile(f.target, "no longer a bitmap"));
  TileAssignment run = f.Make();
  QVERIFY_THROWS_EXCEPTION(EInvalidGraphic, f.Run(run));
  QVERIFY(Entries(TextFromPath(f.output)).isEmpty());
  QVERIFY(QFile::remove(TextFromPath(f.target)));
  // The same object runs again after its first failure; now the file is missing, which raises the
  // exception for opening instead.
  QVERIFY_THROWS_EXCEPTION(EFOpenError, f.Run(run));
}

// The name of tile 1 is already taken by a link to another file. The run must replace the link
// itself; writing through it would overwrite the file it points to.
void TestTileAssignment::existingLinkNotFollowed() {
  Fixture f({Grey(10)}, 1, 1, {Grey(10)});
  const std::string victim = PathFromText(f.dir.filePath("precious.jpg"));
  QVERIFY(WriteFile(victim, "keep me"));
  if (!MakeSymbolicLink(victim, TileFileName(f.output, 1))) QSKIP("this system cannot make links here");
  TileAssignment run = f.Make();
  QVERIFY(f.Run(run));
  QCOMPARE(ReadFile(victim), QByteArray("keep me"));
  QVERIFY(!QFileInfo(TextFromPath(TileFileName(f.output, 1))).isSymLink());
}

// Directories deeper than Windows' old 260-character limit, their names in Japanese, Cyrillic and
// an emoji beyond the Basic Multilingual Plane: scanned, measured and written into like any other.
void TestTileAssignment::deepDirectoriesNamedInAnyScript() {
  QTemporaryDir dir;
  QString deep = dir.path();
  while (deep.size() <= 300) deep += QString::fromUtf8("/写真-Фото-\xf0\x9f\x8c\x85-0123456789");
  const std::string base = PathFromText(deep + "/base"), output = PathFromText(deep + "/出力");
  // Counted in bytes of the path text. The length comes from many short nested names, as a single
  // name that long would be refused by common file systems.
  QVERIFY(base.size() > 260);
  QVERIFY(QDir().mkpath(TextFromPath(base)) && QDir().mkpath(TextFromPath(output)));
  WriteSolidJpeg(Join(base, "暗い.jpg"), 8, 6, Grey(40));
  WriteSolidJpeg(Join(base, "Светлый.jpg"), 6, 8, Grey(200));

  TilePictures catalogue;
  ScanBaseDirectory(base, catalogue);
  QCOMPARE(catalogue.size(), size_t(2));
  // The scan only lists the files; the colours and coordinates the search needs are computed here,
  // entry by entry.
  for (TilePicture& tile : catalogue) ComputeSignature(tile);
  QCOMPARE(catalogue[0].FileName, Join(base, "Светлый.jpg"));  // bytewise: Cyrillic before Japanese
  QCOMPARE(catalogue[0].Red, 200);
  QCOMPARE(catalogue[1].Red, 40);

  const std::string target = Join(PathFromText(deep), "target.bmp");
  QVERIFY(WriteBmp(target, 3, 1, {Grey(40), Grey(40), Grey(200)}));
  TileAssignment run;
  run.First = catalogue.cbegin();
  run.Last = catalogue.cend();
  run.OutputDir = output;
  run.TargetFileName = target;
  std::vector<int> picks;
  QVERIFY(run.Run([&] { picks.push_back(int(run.Best - run.First)); }, [] { return false; }));
  // The first pixel takes the dark entry, 1. The second wants it too but must take 0, which
  // carries 40 - 200 = -160 to the third: its 200 becomes 40, and the dark entry wins again.
  QCOMPARE(picks, (std::vector<int>{1, 0, 1}));  // never the same picture twice in a row
  QCOMPARE(Entries(TextFromPath(output)), (QStringList{"tile0001.jpg", "tile0002.jpg", "tile0003.jpg"}));
  for (int n = 1; n <= 3; ++n) QVERIFY(IsWholeJpeg(TileFileName(output, n)));
}

// What a run killed while it wrote left in the output directory goes at the next START; what
// another run is writing, and whatever else is the user's, stays.
void TestTileAssignment::startRemovesWhatAKilledRunLeft() {
  // The run writes only tiles 1 and 2, while a leftover named after tile 999 must go as well: the
  // clearing is not limited to the numbers this run uses.
  Fixture f({Grey(10), Grey(240)}, 2, 1, {Grey(10), Grey(10)});
  enum Kind { File, Held, Directory };
  const struct {
    const char* name;
    Kind kind;
    bool kept;
  } cases[] = {
      {".tile0002.jpg.0123456789abcdef.tmp", File, false},  // a killed run's
      {".tile0999.jpg.fedcba9876543210.tmp", File, false},
      {".tile0003.jpg.00000000ffffffff.tmp", Held, true},   // another window's run is writing it
      {".tile0001.jpg.notes.txt", File, true},              // the user's, merely alike
      {".tile0001.jpg.0123456789ABCDEF.tmp", File, true},   // capitals: not the program's
      {".tile0001.jpg.0123456789abcde.tmp", File, true},    // 15 digits
      {".photo.jpg.0123456789abcdef.tmp", File, true},      // not a tile's
      {"tile0001.jpg.0123456789abcdef.tmp", File, true},    // no leading dot
      {".tile0004.jpg.0123456789abcdef.tmp", Directory, true},
  };
  // Each handle keeps its file held for as long as it lives, so they must last until the run is
  // over.
  std::vector<std::shared_ptr<void>> held;
  QStringList expected = {"tile0001.jpg", "tile0002.jpg"};
  for (const auto& c : cases) {
    const std::string path = Join(f.output, c.name);
    if (c.kind == Directory) QVERIFY(QDir().mkdir(TextFromPath(path)));
    else QVERIFY(WriteFile(path, "left behind"));
    // The file has to exist before it can be held. The check after it looks at the last handle
    // only for a held case, since the list may be empty for the others.
    if (c.kind == Held) held.push_back(HoldLikeAWritingRun(path));
    QVERIFY(c.kind != Held || held.back());
    if (c.kept) expected << c.name;
  }
  TileAssignment run = f.Make();
  QVERIFY(f.Run(run));
  QStringList present = Entries(TextFromPath(f.output));
  // Both lists are sorted because the expected names were added in the order of the cases, not in
  // that of the listing.
  present.sort();
  expected.sort();
  QCOMPARE(present, expected);
  // Let go before the file is read back, so that the check of its contents does not depend on what
  // a hold permits others to do.
  held.clear();
  QCOMPARE(ReadFile(Join(f.output, ".tile0003.jpg.00000000ffffffff.tmp")), QByteArray("left behind"));
}

QTEST_GUILESS_MAIN(TestTileAssignment)
#include "tiles/tile_name.h"
#include "tst_tile_assignment.moc"
