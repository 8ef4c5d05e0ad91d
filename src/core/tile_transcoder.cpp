#include "tile_transcoder.h"

#include <array>

#include "platform/jpeg.h"

namespace {

// The source position sampled for each of the cell's 15 positions: the nearest pixel to the
// destination pixel's centre.
std::array<int, kCellSize> SamplePositions(int sourceSize) {
  std::array<int, kCellSize> positions{};
  for (int i = 0; i < kCellSize; ++i) positions[i] = static_cast<int>((2 * int64_t{i} + 1) * sourceSize / (2 * kCellSize));
  return positions;
}

}  // namespace

EncodedTile TranscodeTile(const std::string& path) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(path);
  jpeg.StartDecode();
  const int width = jpeg.Width();
  const int height = jpeg.Height();
  JpegEncoder encoder(width, height);

  EncodedTile tile;
  // The cell's source leaves out the picture's last column and row.
  const bool hasCell = width > 1 && height > 1;
  if (hasCell) tile.Cell = TBitmap(kCellSize, kCellSize);
  const std::array<int, kCellSize> columns = SamplePositions(width - 1);
  const std::array<int, kCellSize> rows = SamplePositions(height - 1);

  int cellRow = 0;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = jpeg.ReadRow();
    encoder.WriteRow(row);
    for (; hasCell && cellRow < kCellSize && rows[cellRow] == y; ++cellRow) {
      uint32_t* out = tile.Cell.ScanLine(cellRow);
      for (int i = 0; i < kCellSize; ++i) out[i] = row[static_cast<size_t>(columns[i])];
    }
  }
  tile.Bytes = encoder.Finish();
  return tile;
}
