// Makes the cells of a mosaic's tiles on several threads, in tile order and at most a window ahead
// of the first band of cells still held. Tiles of the same bytes (a run's tiles of one pick) share
// one decode: the cell is kept for its next use within a bound of memory, else made again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/worker_threads.h"

// Cells kept for a tile of the same bytes further on.
inline constexpr size_t kKeptCellBytes = size_t{256} << 20;

class CellMaker {
 public:
  // `same[k]`: the first tile holding tile k's bytes (IdenticalFiles). `columns` tiles make a
  // band; `window` tiles may be made past the first band still held.
  CellMaker(const std::vector<std::string>& paths, std::vector<size_t> same, int cell, int workers, size_t columns,
            size_t window, size_t keptBytes = kKeptCellBytes);
  // Stops, and waits for the threads.
  ~CellMaker();
  CellMaker(const CellMaker&) = delete;
  CellMaker& operator=(const CellMaker&) = delete;

  // Waits for cell `k` (taken in order) and hands it over, or raises the tile's error, its message
  // naming the tile (RethrowNamingFile).
  std::shared_ptr<const TBitmap> Take(size_t k);
  // Band `band` is no longer held by anyone (bands may go in any order).
  void BandGone(size_t band);

  // How many tiles were decoded (for measurements).
  size_t Decoded() const;

 private:
  struct Entry {
    bool Done = false;
    std::shared_ptr<const TBitmap> Cell;
    std::exception_ptr Error;
  };
  using Lock = std::unique_lock<std::mutex>;

  void Work();
  std::shared_ptr<const TBitmap> Make(Lock& lock, size_t k);

  const std::vector<std::string>& paths_;
  std::vector<size_t> same_;
  std::vector<size_t> lastUse_;  // of each first tile of its bytes: the last tile of those bytes
  int cell_;
  size_t columns_;
  size_t window_;
  size_t keptBound_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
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
  WorkerThreads threads_;
};
