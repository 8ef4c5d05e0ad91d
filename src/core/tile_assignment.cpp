#include "tile_assignment.h"

#include <cstdio>
#include <cstdlib>

#include "platform/jpeg.h"

std::string TileFileName(const std::string& outputDir, int32_t tileNumber) {
  char name[32];
  std::snprintf(name, sizeof name, "tile%04d.jpg", static_cast<int>(tileNumber));
  return outputDir + kPathSeparator + name;
}

void WriteTile(const TilePicture& pick, const std::string& path) { SaveJpegFile(LoadTileBitmap(pick), path); }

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

bool TileAssignment::Run(const std::function<void()>& tileWritten, const std::function<bool()>& stopRequested) {
  TileNumber = 1;
  TargetBitmap.LoadFromFile(TargetFileName);
  TargetWidth = TargetBitmap.Width();
  TargetHeight = TargetBitmap.Height();

  // The entries' coordinates side by side, so the search reads one compact array.
  std::vector<YCbCr> coordinates;
  for (Position p = First; p != Last; ++p) coordinates.push_back({p->Y, p->Cb, p->Cr});

  ptrdiff_t previous = -1;
  ptrdiff_t best = -1;
  int32_t carryY = 0, carryCb = 0, carryCr = 0;
  for (int32_t row = 0; row < TargetHeight; ++row) {
    const uint32_t* pixel = TargetBitmap.ScanLine(row);
    for (int32_t column = 0; column < TargetWidth; ++column, ++pixel) {
      const YCbCr colour = ColourTransform(Red(*pixel), Green(*pixel), Blue(*pixel));
      best = NearestEntry(coordinates, {colour.Y + carryY, colour.Cb + carryCb, colour.Cr + carryCr}, previous, best);
      if (best < 0) return true;  // an empty catalogue has no pick to write
      Best = First + best;
      // The pixel's own error, without the carry that came in.
      carryY = colour.Y - Best->Y;
      carryCb = colour.Cb - Best->Cb;
      carryCr = colour.Cr - Best->Cr;

      WriteTile(*Best, TileFileName(OutputDir, TileNumber));
      tileWritten();
      previous = best;
      if (++TileNumber > kMaxTiles) return true;
      if (stopRequested()) return false;
    }
  }
  return true;
}
