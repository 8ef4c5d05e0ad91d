// Puts together the tiles of one run into the finished mosaic: the cell of each target pixel holds
// its tile (tile0001.jpg, ... up to the target's pixels, at most 999), turned upright, scaled to
// cover the square cell and cut to its middle. Nothing else of the tile folder is read. A cell
// whose pixel has no tile (past the 999th) shows that pixel's own colour, so that the mosaic is
// still the whole target. The mosaic streams out a band of cells at a time: its memory does not
// grow with its size.
#pragma once

#include <string>

#include "platform/bitmap.h"
#include "platform/thread.h"

class WaitMeter;

// The mosaic's size, in cells and in pixels.
struct MosaicLayout {
  int Columns = 0;  // the target's width
  int Rows = 0;     // its height
  int Tiles = 0;    // cells with a tile: the first min(Columns * Rows, 999)
  int Cell = 0;     // pixels a side
  int Width() const { return Columns * Cell; }
  int Height() const { return Rows * Cell; }
};

// The side of a mosaic's cell, in pixels, unless asked; the cell sizes that may be asked for (a
// JPEG file holds at most kMaxJpegSide pixels a side, which bounds them by the target's size).
inline constexpr int kDefaultMosaicCell = 128;
inline constexpr int kMinCell = 8;
inline constexpr int kMaxJpegSide = 65500;
inline constexpr bool CellInRange(int cell) { return cell >= kMinCell && cell <= kMaxJpegSide; }

// About the most memory AssembleMosaic takes for `layout` with `workers` threads, in bytes: the
// cells made ahead of the band being written and those kept for repeated tiles, the stripes being
// encoded, the target.
int64_t MosaicMemoryBytes(const MosaicLayout& layout, int workers);

// The layout for the target bitmap `target` and cells of `cell` pixels, from the bitmap's header
// alone. Raises the bitmap reader's errors, EInvalidGraphic for an empty target or a mosaic larger
// than a JPEG file holds, EOutOfMemory for one whose MosaicMemoryBytes is more than half of what
// the machine gives the process (MemoryLimitBytes); each names the target and, where a smaller
// cell would do, the cell sizes that fit.
MosaicLayout PlanMosaic(const std::string& target, int cell, int workers = DefaultWorkerCount());

// Writes the mosaic of the tiles in `tileDirectory` for `target` as the JPEG file `mosaic`
// (baseline, quality 90, whole or not at all), `workers` tiles decoded and stripes encoded at once.
// Before any tile is read: PlanMosaic, the output refused where it is the target or a tile (or
// what the output's name holds is no regular file, or its folder cannot take it), and what a
// killed run of the same output left removed. Raises the error of the file at fault, its message
// naming it (the target, a tile missing, unreadable, cut short or damaged, the output), or
// EOutOfMemory, or EThread.
// `meter`, if given, counts the waits of its threads.
MosaicLayout AssembleMosaic(const std::string& target, const std::string& tileDirectory, const std::string& mosaic,
                            int cell = kDefaultMosaicCell, int workers = DefaultWorkerCount(),
                            WaitMeter* meter = nullptr);
