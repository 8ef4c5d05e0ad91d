// The tile assignment run: walks the target bitmap row by row, picks for every pixel the nearest
// catalogue entry (the previous pick excluded, the previous pixel's error carried into the
// comparison) and writes it as a numbered tile file. The window's worker and varnelle-bench run
// it alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalogue_scan.h"
#include "platform/bitmap.h"

inline constexpr int32_t kMaxTiles = 999;
// Larger than any distance between colours of 8-bit channels.
inline constexpr int32_t kNoDistance = 0xFFFFFF;

// "<directory>/tile0001.jpg": the directory text unchanged, then one separator.
std::string TileFileName(const std::string& outputDir, int32_t tileNumber);

// Decodes `pick` and writes it whole as a tile file (replacing any file of that name).
void WriteTile(const TilePicture& pick, const std::string& path);

// The nearest entry to `target` among `candidates`, skipping index `excluded`; among equals the
// latest wins. Returns `best` unchanged when every candidate is skipped.
ptrdiff_t NearestEntry(const std::vector<YCbCr>& candidates, const YCbCr& target, ptrdiff_t excluded,
                       ptrdiff_t best);

class TileAssignment {
 public:
  using Position = TilePictures::const_iterator;

  // Inputs, set before Run.
  Position First{};
  Position Last{};
  std::string OutputDir;
  std::string TargetFileName;

  // State of the run, readable by the tile callback.
  Position Best{};
  TBitmap TargetBitmap;
  int32_t TargetWidth = 0;
  int32_t TargetHeight = 0;
  int32_t TileNumber = 0;

  // Runs the assignment. After each tile file is written, `tileWritten` runs with Best and
  // TileNumber describing that tile; after it, `stopRequested` may end the run early. Returns true
  // when the run went to its end, false when it was asked to stop. Errors (the target, a pick, a
  // tile file) end the run by raising them.
  bool Run(const std::function<void()>& tileWritten, const std::function<bool()>& stopRequested);
};
