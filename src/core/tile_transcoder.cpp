/*
 * Turns one JPEG file into a tile's bytes and its preview cell in a single pass. Each decoded row
 * goes to the encoder and is then sampled for the cell, so no bitmap of the whole picture is built
 * here. The positions to sample are worked out before the first row is read.
 */
#include "tile_transcoder.h"

#include <algorithm>
#include <vector>

#include "platform/jpeg.h"

namespace {

// The source position sampled for each of the cell's `cellPixels` positions.
std::vector<int> SamplePositions(int sourceSize, int cellPixels) {
  std::vector<int> positions(static_cast<size_t>(cellPixels));
  for (int i = 0; i < cellPixels; ++i) positions[static_cast<size_t>(i)] = SamplePosition(i, sourceSize, cellPixels);
  return positions;
}

}  // namespace

EncodedTile TranscodeTile(const std::string& path, int cellPixels) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(path);
  jpeg.StartDecode();
  const int width = jpeg.Width();
  const int height = jpeg.Height();
  JpegEncoder encoder(width, height);

  EncodedTile tile;
  // The cell's source leaves out the picture's last column and row.
  const bool hasCell = width > 1 && height > 1 && cellPixels > 0;
  if (hasCell) tile.Cell = TBitmap(cellPixels, cellPixels);
  const std::vector<int> columns = SamplePositions(width - 1, std::max(cellPixels, 0));
  const std::vector<int> rows = SamplePositions(height - 1, std::max(cellPixels, 0));

  int cellRow = 0;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = jpeg.ReadRow();
    encoder.WriteRow(row);
    // A loop, because a cell with more rows than the source takes several from one picture row.
    // The positions must not decrease: a row already passed is not read again.
    for (; hasCell && cellRow < cellPixels && rows[static_cast<size_t>(cellRow)] == y; ++cellRow) {
      uint32_t* out = tile.Cell.ScanLine(cellRow);
      for (const int column : columns) *out++ = row[static_cast<size_t>(column)];
    }
  }
  tile.Bytes = encoder.Finish();
  return tile;
}
