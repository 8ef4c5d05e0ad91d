/*
 * Chooses a catalogue entry for the target's pixels, up to kMaxTiles of them, then writes the
 * chosen pictures as numbered tile files. Run completes Search before any tile is made, since the
 * picks depend on colours alone, and so can give TilePipeline the whole list to transcode ahead.
 * It then takes and writes the tiles in order, publishing each through the members the callback
 * reads.
 */
#include "tile_assignment.h"

#include <cstdio>
#include <cstdlib>

#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "tile_pipeline.h"

std::string TileFileName(const std::string& outputDir, int32_t tileNumber) {
  char name[32];
  std::snprintf(name, sizeof name, "tile%04d.jpg", static_cast<int>(tileNumber));
  return outputDir + kPathSeparator + name;
}

ptrdiff_t NearestEntry(const std::vector<YCbCr>& candidates, const YCbCr& target, ptrdiff_t excluded,
                       ptrdiff_t best) {
  int32_t smallest = kNoDistance;
  const auto count = static_cast<ptrdiff_t>(candidates.size());
  for (ptrdiff_t current = 0; current < count; ++current) {
    if (current == excluded) continue;
    const YCbCr& c = candidates[static_cast<size_t>(current)];
    const int32_t distance = std::abs(target.Y - c.Y) + std::abs(target.Cb - c.Cb) + std::abs(target.Cr - c.Cr);
    if (distance <= smallest) {
      smallest = distance;
      best = current;
    }
  }
  return best;
}

std::vector<ptrdiff_t> TileAssignment::Search() const {
  // The entries' coordinates side by side, so the search reads one compact array.
  std::vector<YCbCr> coordinates;
  for (Position p = First; p != Last; ++p) coordinates.push_back({p->Y, p->Cb, p->Cr});

  std::vector<ptrdiff_t> picks;
  ptrdiff_t previous = -1;
  ptrdiff_t best = -1;
  // The carry and the previous pick run on across row ends. A pixel of Y 100 given a pick of 90
  // carries 10, so a next pixel of 100 is sought as 110; if that picks 108, the new carry is -8,
  // not 2.
  int32_t carryY = 0, carryCb = 0, carryCr = 0;
  for (int32_t row = 0; row < TargetHeight; ++row) {
    const uint32_t* pixel = TargetBitmap.ScanLine(row);
    for (int32_t column = 0; column < TargetWidth; ++column, ++pixel) {
      const YCbCr colour = ColourTransform(Red(*pixel), Green(*pixel), Blue(*pixel));
      // With a single entry, every pixel after the first excludes it, and passing best back in
      // makes that pick repeat.
      best = NearestEntry(coordinates, {colour.Y + carryY, colour.Cb + carryCb, colour.Cr + carryCr}, previous, best);
      if (best < 0) return picks;  // an empty catalogue has no pick
      const YCbCr& pick = coordinates[static_cast<size_t>(best)];
      // The pixel's own error, without the carry that came in.
      carryY = colour.Y - pick.Y;
      carryCb = colour.Cb - pick.Cb;
      carryCr = colour.Cr - pick.Cr;
      picks.push_back(best);
      if (picks.size() == static_cast<size_t>(kMaxTiles)) return picks;
      previous = best;
    }
  }
  return picks;
}

bool TileAssignment::Run(const std::function<void()>& tileWritten, const std::function<bool()>& stopRequested) {
  TileNumber = 1;
  FailedPicture.clear();
  TargetBitmap.LoadFromFile(TargetFileName);
  TargetWidth = TargetBitmap.Width();
  TargetHeight = TargetBitmap.Height();
  const std::vector<ptrdiff_t> picks = Search();

  TilePipeline pipeline(First, picks, Workers);
  for (size_t k = 0; k < picks.size(); ++k) {
    std::shared_ptr<const EncodedTile> tile;
    try {
      tile = pipeline.Take(k);
    } catch (const Exception&) {
      // Set only when taking the tile failed: an error from writing its file leaves this empty.
      FailedPicture = (First + picks[k])->FileName;
      throw;
    }
    Best = First + picks[k];
    WriteFileReplacing(TileFileName(OutputDir, TileNumber), tile->Bytes);
    // Points into tile, so it is cleared before this iteration lets the tile go.
    Cell = &tile->Cell;
    tileWritten();
    Cell = nullptr;
    ++TileNumber;
    Transcoded = pipeline.Transcoded();
    if (stopRequested()) return false;
  }
  return true;
}
