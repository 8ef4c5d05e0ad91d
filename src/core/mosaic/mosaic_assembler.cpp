#include "mosaic/mosaic_assembler.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "mosaic/cell_maker.h"
#include "mosaic/striped_jpeg_writer.h"
#include "platform/bmp_reader.h"
#include "platform/exceptions.h"
#include "platform/system/file_status.h"
#include "platform/system/process.h"
#include "platform/system/replacing_file.h"
#include "tiles/tile_name.h"

namespace {

// The cells made ahead of the first band still held: those of the bands one stripe may span (a
// stripe of 16 rows spans one band of cells of 16, 32, ... rows; up to three of cells of 8 to 15),
// and two cells more for each thread, so that the decoders go on while the encoders finish a band:
// the memory of about one band of cells. (A second band ahead gained little more speed for its
// memory: at 1024-pixel cells on 15 cores, 3.80 s and 362 MB against 3.87 s and 341 MB; one cell a
// thread, 4.21 s and 284 MB.)
size_t CellWindow(const MosaicLayout& layout, int workers) {
  const int cell = layout.Cell;
  const size_t bandsAStripe = cell % kStripeRows == 0 ? 1 : static_cast<size_t>((kStripeRows - 1) / cell + 2);
  return bandsAStripe * static_cast<size_t>(layout.Columns) + 2 * static_cast<size_t>(std::max(1, workers));
}

// Whether the mosaic's side in pixels fits a JPEG file for cells of `cell`.
bool FitsJpeg(int columns, int rows, int cell) { return int64_t{std::max(columns, rows)} * cell <= kMaxJpegSide; }

std::string Megabytes(int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

MosaicLayout Layout(int columns, int rows, int cell, int workers) {
  MosaicLayout layout{columns, rows, 0, cell};
  if (columns < 1 || rows < 1) throw EInvalidGraphic("The target holds no pixels");
  layout.Tiles = static_cast<int>(std::min<int64_t>(int64_t{columns} * rows, kMaxTiles));
  const std::string size = "A mosaic of " + std::to_string(columns) + " x " + std::to_string(rows) + " cells";
  if (!FitsJpeg(columns, rows, kMinCell))
    throw EInvalidGraphic(size + " is wider than a JPEG file holds at any cell size (at most " +
                          std::to_string(kMaxJpegSide) + " pixels a side): a target may have at most " +
                          std::to_string(kMaxJpegSide / kMinCell) + " pixels a side");
  const int largest = kMaxJpegSide / std::max(columns, rows);
  if (!CellInRange(cell) || !FitsJpeg(columns, rows, cell))
    throw EInvalidGraphic(size + " of " + std::to_string(cell) + " pixels is not one a JPEG file holds (at most " +
                          std::to_string(kMaxJpegSide) + " pixels a side): cells of " + std::to_string(kMinCell) +
                          " to " + std::to_string(largest) + " pixels fit this target");
  // The memory, against half of what the machine gives the process (the rest for the system and
  // the other programs): the largest cell that fits both is named.
  const int64_t limit = MemoryLimitBytes() / 2;
  if (limit > 0 && MosaicMemoryBytes(layout, workers) > limit) {
    MosaicLayout smaller = layout;
    int low = kMinCell - 1, high = std::min(largest, cell);  // low fits (or is none), high does not
    while (high - low > 1) {
      smaller.Cell = low + (high - low) / 2;
      (MosaicMemoryBytes(smaller, workers) <= limit ? low : high) = smaller.Cell;
    }
    const std::string need = size + " of " + std::to_string(cell) + " pixels needs about " +
                             Megabytes(MosaicMemoryBytes(layout, workers)) + " of memory, more than half the " +
                             Megabytes(limit * 2) + " this machine gives a program";
    throw EOutOfMemory(low < kMinCell ? need + ": no cell size fits"
                                      : need + ": cells of " + std::to_string(kMinCell) + " to " + std::to_string(low) +
                                            " pixels fit");
  }
  return layout;
}

TBitmap ReadTarget(const std::string& target) {
  try {
    return ReadBmpFile(target);
  } catch (...) {
    RethrowNamingFile(target);
  }
}

}  // namespace

int64_t MosaicMemoryBytes(const MosaicLayout& layout, int workers) {
  const int64_t cellBytes = int64_t{layout.Cell} * layout.Cell * 4;
  const int64_t threads = std::max(1, workers), tiles = layout.Tiles;
  // The cells ahead (never more than there are tiles), one more being made on each thread (a tile
  // smaller than its cell is enlarged from a square of its own), and those kept for a tile of the
  // same bytes further on.
  const int64_t ahead = std::min(static_cast<int64_t>(CellWindow(layout, workers)), tiles);
  const int64_t cells = cellBytes * (ahead + std::min(threads, tiles)) +
                        std::min(static_cast<int64_t>(kKeptCellBytes), cellBytes * tiles);
  // Each encoding thread's stripe, and the coded stripes in flight (never larger than their rows).
  const int64_t stripe = int64_t{kStripeRows} * layout.Width() * 4;
  return cells + 3 * threads * stripe + int64_t{layout.Columns} * layout.Rows * 4;
}

MosaicLayout PlanMosaic(const std::string& target, int cell, int workers) {
  try {
    const BmpSize size = ReadBmpSize(target);  // the pixels are neither read nor allocated
    return Layout(size.Width, size.Height, cell, workers);
  } catch (...) {
    RethrowNamingFile(target);
  }
}

MosaicLayout AssembleMosaic(const std::string& target, const std::string& tileDirectory, const std::string& mosaic,
                            int cell, int workers, WaitMeter* meter) {
  const MosaicLayout layout = PlanMosaic(target, cell, workers);
  // Exactly the run's tiles, none of them the output's file.
  std::vector<std::string> tiles;
  for (int k = 1; k <= layout.Tiles; ++k) tiles.push_back(TileFileName(tileDirectory, k));
  for (const std::string& input : tiles)
    if (SameFile(input, mosaic)) throw FileCreateError(mosaic, "It is the tile " + input + ", read to make it");
  if (SameFile(target, mosaic)) throw FileCreateError(mosaic, "It is the target " + target + ", read to make it");

  // What a killed run of this mosaic left goes; whether the output can be written is known before
  // any tile is read. The cells outlive the writer, whose stripes hold bands.
  ReplacingFile::RemoveLeftovers(mosaic);
  std::optional<CellMaker> cells;
  StripedJpegWriter writer(mosaic, layout.Width(), layout.Height(), workers, meter);
  const TBitmap bitmap = ReadTarget(target);
  if (bitmap.Width() != layout.Columns || bitmap.Height() != layout.Rows)
    throw EReadError(target + ": The target changed while it was read", target);

  // Every tile there before any is decoded; those of the same bytes (a run's tiles of one pick)
  // found as they are made, for one decode to serve them all.
  cells.emplace(tiles, cell, workers, static_cast<size_t>(layout.Columns), CellWindow(layout, workers), kKeptCellBytes,
                meter);
  std::vector<std::shared_ptr<const CellBand>> bands;  // bands [first, first + bands.size())
  int first = 0;
  const int stripes = (layout.Height() + kStripeRows - 1) / kStripeRows;
  for (int stripe = 0; stripe < stripes; ++stripe) {
    const int top = stripe * kStripeRows, bottom = std::min(top + kStripeRows, layout.Height());
    // The bands before this stripe's rows go; those its rows fall in are made.
    for (; first < top / cell; ++first) {
      if (!bands.empty()) bands.erase(bands.begin());
    }
    while (first + static_cast<int>(bands.size()) <= (bottom - 1) / cell) {
      const auto row = static_cast<size_t>(first) + bands.size();
      bands.push_back(cells->TakeBand(row, bitmap.ScanLine(static_cast<int>(row))));
    }
    writer.AddStripe([held = bands, first, cell](int y, uint32_t* out) {
      held[static_cast<size_t>(y / cell - first)]->Row(y % cell, out);
    });
  }
  writer.Finish();
  return layout;
}
