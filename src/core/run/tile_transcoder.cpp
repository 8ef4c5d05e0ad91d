#include "run/tile_transcoder.h"

#include <algorithm>
#include <vector>

#include "platform/jpeg.h"

namespace {

// Where each of the cell's pixels comes from: the upright picture's top-left (width - 1) x
// (height - 1) pixels scaled by SamplePosition's rule, found in the stored rows as they stream.
struct Sample {
  int Row;     // of the stored picture
  int Column;  // of the stored picture
  uint32_t* Out;
};

std::vector<Sample> CellSamples(TBitmap& cell, int width, int height, int orientation) {
  const int size = cell.Width();
  const UprightSize upright(width, height, orientation);
  std::vector<Sample> samples;
  samples.reserve(static_cast<size_t>(size) * static_cast<size_t>(size));
  for (int j = 0; j < size; ++j) {
    const int y = SamplePosition(j, upright.Height - 1, size);
    for (int i = 0; i < size; ++i) {
      const PixelPosition stored =
          StoredPosition(orientation, width, height, SamplePosition(i, upright.Width - 1, size), y);
      samples.push_back({stored.Y, stored.X, cell.ScanLine(j) + i});
    }
  }
  std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.Row < b.Row; });
  return samples;
}

}  // namespace

EncodedTile TranscodeTile(const std::string& path, int cellPixels) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(path);
  jpeg.StartDecode();
  const int width = jpeg.Width();
  const int height = jpeg.Height();
  // The tile keeps the stored pixels and carries the picture's orientation, so that it shows
  // upright wherever the picture did; its cell is drawn upright.
  JpegEncoder encoder(width, height, jpeg.Orientation());

  EncodedTile tile;
  std::vector<Sample> samples;
  if (width > 1 && height > 1 && cellPixels > 0) {
    tile.Cell = TBitmap(cellPixels, cellPixels);
    samples = CellSamples(tile.Cell, width, height, jpeg.Orientation());
  }
  auto next = samples.begin();
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = jpeg.ReadRow();
    encoder.WriteRow(row);
    for (; next != samples.end() && next->Row == y; ++next) *next->Out = row[next->Column];
  }
  tile.Bytes = encoder.Finish();
  return tile;
}
