#include "mosaic/tile_cell.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mosaic/box_reducer.h"
#include "platform/exif_orientation.h"
#include "platform/jpeg.h"

int CellEighths(int width, int height, int cell) {
  const int64_t side = std::min(width, height);
  for (int eighths = 1; eighths < 8; ++eighths)
    if ((side * eighths + 7) / 8 >= cell) return eighths;  // libjpeg rounds a reduced size up
  return 8;
}

TBitmap TileCell(const std::string& path, int cell) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(path, TJPEGImage::Damage::Fails);
  const int orientation = jpeg.Orientation();
  jpeg.StartDecode(CellEighths(jpeg.Width(), jpeg.Height(), cell));
  const int width = jpeg.OutputWidth(), height = jpeg.OutputHeight();
  const UprightSize upright(width, height, orientation);
  const int side = std::min(upright.Width, upright.Height);
  const int left = (upright.Width - side) / 2, top = (upright.Height - side) / 2;
  const int boxes = std::min(side, cell);
  BoxReducer reducer(width, height, orientation, {left, top, left + side, top + side}, boxes, boxes);
  // Only the middle square's rows and columns are made: the rest of the picture is passed over.
  const BoxReducer::Span rows = reducer.StoredRows(), columns = reducer.StoredColumns();
  if (columns.Last - columns.First < width) jpeg.CropColumns(columns.First, columns.Last - columns.First);
  jpeg.SkipRows(rows.First);
  reducer.SkipRows(rows.First);
  for (int y = rows.First; y < rows.Last; ++y) reducer.AddRow(jpeg.ReadRow(), jpeg.FirstColumn());
  jpeg.FinishDecode();  // a tile damaged below its square fails too: it is no whole tile
  TBitmap square = reducer.Take();
  if (boxes == cell) return square;
  // A tile smaller than its cell: each cell pixel the square's pixel nearest its centre.
  std::vector<int> from(static_cast<size_t>(cell));
  for (int i = 0; i < cell; ++i) from[static_cast<size_t>(i)] = SamplePosition(i, side, cell);
  TBitmap enlarged(cell, cell);
  for (int y = 0; y < cell; ++y) {
    const uint32_t* source = square.ScanLine(from[static_cast<size_t>(y)]);
    uint32_t* to = enlarged.ScanLine(y);
    if (y > 0 && from[static_cast<size_t>(y)] == from[static_cast<size_t>(y - 1)]) {
      std::memcpy(to, enlarged.ScanLine(y - 1), static_cast<size_t>(cell) * sizeof(uint32_t));
      continue;
    }
    for (int x = 0; x < cell; ++x) to[x] = source[from[static_cast<size_t>(x)]];
  }
  return enlarged;
}
