// Transcodes the picks of a run on several threads ahead of the writer. The writer takes the
// tiles in tile order; a pick that repeats reuses its encoded tile from a cache bounded in memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "catalogue_scan.h"
#include "tile_transcoder.h"

// Encoded tiles kept for picks that repeat later in the run.
inline constexpr size_t kTileCacheBytes = size_t{256} << 20;

class TilePipeline {
 public:
  // `picks` are catalogue indices from `first`, one per tile in tile order.
  TilePipeline(TilePictures::const_iterator first, std::vector<ptrdiff_t> picks, int workers,
               size_t cacheBytes = kTileCacheBytes);
  // Stops the workers and waits for them.
  ~TilePipeline();
  TilePipeline(const TilePipeline&) = delete;
  TilePipeline& operator=(const TilePipeline&) = delete;

  // Waits for tile `k` (0-based; taken in order) and hands it over, or raises the error that
  // making it raised.
  std::shared_ptr<const EncodedTile> Take(size_t k);

  // How many tiles were transcoded, rather than taken from the cache (for measurements).
  size_t Transcoded() const;

 private:
  struct Entry {
    bool done = false;
    std::exception_ptr error;
    EncodedTile tile;
    size_t nextUse = 0;  // the next tile that needs it, while it is cached
  };
  void Work();
  void Evict();

  TilePictures::const_iterator first_;
  std::vector<ptrdiff_t> picks_;
  std::vector<size_t> nextOccurrence_;  // for each tile, the next tile with the same pick (or none)
  size_t lookahead_;
  size_t cacheBound_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  size_t next_ = 0;   // the next tile a worker claims
  size_t taken_ = 0;  // tiles the writer has taken
  std::vector<std::shared_ptr<Entry>> slots_;
  std::map<ptrdiff_t, std::shared_ptr<Entry>> cache_;
  size_t cachedBytes_ = 0;
  size_t transcoded_ = 0;
  std::vector<std::thread> threads_;
};
