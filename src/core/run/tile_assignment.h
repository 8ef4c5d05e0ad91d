// The tile assignment run: walks the target bitmap row by row, picks for every pixel the nearest
// catalogue entry (the previous pick excluded, the previous pixel's error carried into the
// comparison) and writes it as a numbered tile file. The window's worker and varnelle-bench run
// it alike. The search is one sequential pass; the picks are transcoded on every core ahead of
// the writing, and the files are written, and the tile callback called, in tile order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue_scan.h"
#include "platform/bitmap.h"
#include "platform/thread.h"
#include "run/tile_transcoder.h"
#include "tiles/tile_name.h"

class WaitMeter;

// Larger than any distance between colours of 8-bit channels.
inline constexpr int32_t kNoDistance = 0xFFFFFF;

// The nearest entry to `target` among `candidates`, skipping index `excluded`; among equals the
// latest wins. Returns `best` unchanged when every candidate is skipped.
ptrdiff_t NearestEntry(const std::vector<YCbCr>& candidates, const YCbCr& target, ptrdiff_t excluded, ptrdiff_t best);

// The same choice as NearestEntry, found without measuring every entry: a k-d tree of the
// entries, each node with the box its entries span. A search skips every box whose nearest
// corner is farther than the best distance found so far; an entry in it could neither win nor
// tie. With tens of thousands of entries a tile then measures a few dozen instead of all.
class NearestIndex {
 public:
  explicit NearestIndex(const std::vector<YCbCr>& candidates);
  ptrdiff_t Nearest(const YCbCr& target, ptrdiff_t excluded, ptrdiff_t best) const;

 private:
  struct Point {
    YCbCr colour;
    ptrdiff_t index;
  };
  struct Node {
    YCbCr low, high;      // the box of the node's entries
    size_t begin, end;    // its entries in points_
    size_t children = 0;  // the first of its two children in nodes_, 0 for a leaf
  };
  void Build(size_t at, size_t begin, size_t end, int level);

  std::vector<Point> points_;  // in tree order
  std::vector<Node> nodes_;    // the root first
};

class TileAssignment {
 public:
  using Position = TilePictures::const_iterator;

  // Inputs, set before Run.
  Position First{};
  Position Last{};
  std::string OutputDir;
  std::string TargetFileName;
  int Workers = DefaultWorkerCount();  // pictures transcoded at once
  // The preview cell's side in pixels, asked as each pick's transcoding starts (kPreviewCell where
  // not given): the screen the preview is on may change during the run (the window moved to
  // another screen), and the cells transcoded after that follow it.
  std::function<int()> PreviewCellPixels;

  // State of the run, readable by the tile callback.
  Position Best{};
  TBitmap TargetBitmap;
  int32_t TargetWidth = 0;
  int32_t TargetHeight = 0;
  int32_t TileNumber = 0;
  // The pick's preview cell (PreviewCellPixels a side; or empty), reduced from
  // the decode that made the tile; valid during the tile callback only.
  const TBitmap* Cell = nullptr;
  // After Run: how many picks were transcoded rather than reused (for measurements).
  size_t Transcoded = 0;
  // After Run raised: the path of the base picture that could not be read, or empty when the
  // error was not a pick's (the target, a tile file). Its error message need not name the file.
  std::string FailedPicture;

  // Runs the assignment. After each tile file is written, `tileWritten` runs with Best, TileNumber
  // and Cell describing that tile; after it, `stopRequested` may end the run early. Returns true
  // when the run went to its end, false when it was asked to stop. Errors (the target, a pick, a
  // tile file) end the run by raising them: exactly the tiles before the failing one exist.
  // `meter`, if given, counts the waits of the run's threads.
  bool Run(const std::function<void()>& tileWritten, const std::function<bool()>& stopRequested,
           WaitMeter* meter = nullptr);

  // The picks of the first kMaxTiles pixels of TargetBitmap, in tile order (catalogue indices
  // from First). Run calls it once the target is loaded.
  std::vector<ptrdiff_t> Search() const;
};
