// Makes the cells of a mosaic's tiles on several threads, in tile order and at most a window ahead
// of the first band of cells still held, and hands them out a band (a row of the mosaic's cells) at
// a time. A band is held for as long as anyone holds it: the stripes of the mosaic that take rows
// from it; when it goes, the window moves on. Tiles of the same bytes (a run's tiles of one pick)
// share one decode: the cell is kept for its next use within a bound of memory, else made again.
// Which tiles hold the same bytes is found as they are made, on the same threads: a tile is
// compared, byte for byte, with the earlier ones of its fingerprint (its size and its first bytes,
// read for every tile first, a small part of each) before it is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mosaic/identical_files.h"
#include "platform/bitmap.h"
#include "platform/work_pool.h"

class WaitMeter;

// Cells kept for a tile of the same bytes further on.
inline constexpr size_t kKeptCellBytes = size_t{256} << 20;

class CellMaker;

// One band of the mosaic: a row of cells, each its tile's cell or none (past the last tile), and
// the target's row, for the cells without a tile. Its end releases it in the CellMaker that made
// it, which must outlive it.
class CellBand {
 public:
  CellBand(const CellBand&) = delete;
  CellBand& operator=(const CellBand&) = delete;
  ~CellBand();
  // Row `y` (0 to the cell's side) of the band into `out`: the band's width of pixel words.
  void Row(int y, uint32_t* out) const;

 private:
  friend class CellMaker;
  CellBand(CellMaker& maker, size_t row, const uint32_t* target) : maker_(maker), row_(row), target_(target) {}
  CellMaker& maker_;
  size_t row_;
  const uint32_t* target_;  // the target bitmap's row, which outlives the band
  std::vector<std::shared_ptr<const TBitmap>> cells_;
};

class CellMaker {
 public:
  // Every one of `paths` is there, a regular file, before anything is made: else raises the error
  // of opening it. `columns` tiles make a band; `window` tiles may be made past the first band still
  // held. `meter`, if given, counts the threads' waits.
  CellMaker(const std::vector<std::string>& paths, int cell, int workers, size_t columns, size_t window,
            size_t keptBytes = kKeptCellBytes, WaitMeter* meter = nullptr);
  // Stops, and waits for the threads.
  ~CellMaker();
  CellMaker(const CellMaker&) = delete;
  CellMaker& operator=(const CellMaker&) = delete;

  // Waits for cell `k` (taken in order) and hands it over, or raises the tile's error, its message
  // naming the tile (RethrowNamingFile).
  std::shared_ptr<const TBitmap> Take(size_t k);
  // The band of row `row` (taken in order), its cells taken; `target` is the target's row.
  std::shared_ptr<const CellBand> TakeBand(size_t row, const uint32_t* target);

  // How many tiles were decoded (for measurements).
  size_t Decoded();

 private:
  friend class CellBand;
  struct Entry {
    bool Done = false;
    std::shared_ptr<const TBitmap> Cell;
    std::exception_ptr Error;
  };
  using Lock = WorkPool::Lock;

  // Under the pool's lock: the next tile to make, within the window.
  WorkPool::Work Next(bool* finished);
  void Make(Lock& lock, size_t k);
  std::shared_ptr<const TBitmap> Cell(Lock& lock, size_t k, size_t first);
  // The first tile holding tile k's bytes (k where none before it does), compared with the lock
  // released.
  size_t First(Lock& lock, size_t k);
  // Band `band` is no longer held by anyone (bands may go in any order).
  void Release(size_t band);

  const std::vector<std::string>& paths_;
  std::vector<FileFingerprint> prints_;  // each tile's fingerprint
  std::vector<size_t> lastAlike_;        // the last tile of each tile's fingerprint: its cell is kept no longer
  int cell_;
  size_t columns_;
  size_t window_;
  size_t keptBound_;

  // Guarded by the pool's lock.
  bool failed_ = false;
  size_t next_ = 0;
  size_t released_ = 0;  // tiles of the bands gone from the first on
  std::vector<bool> gone_;
  size_t leading_ = 0;
  std::vector<Entry> entries_;
  std::map<size_t, std::shared_ptr<const TBitmap>> kept_;  // by first tile of the bytes
  size_t keptBytes_ = 0;
  std::set<size_t> making_;  // first tiles whose bytes a thread is decoding
  size_t decoded_ = 0;
  WorkPool pool_;  // last: its threads go first
};
