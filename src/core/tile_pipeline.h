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
  // `picks` are catalogue indices from `first`, one per tile in tile order. Each tile's preview
  // cell is sampled for the screen scale `previewScale` holds as its transcoding starts (1 when
  // null): the window may move to a screen of another scale during a run.
  TilePipeline(TilePictures::const_iterator first, std::vector<ptrdiff_t> picks, int workers,
               size_t cacheBytes = kTileCacheBytes, const ScreenScale* previewScale = nullptr);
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
  };
  using Lock = std::unique_lock<std::mutex>;

  void Work();
  // The next tile from the scan position whose pick is neither cached nor being made, if a worker
  // may start on it now; picks_.size() when there is none.
  size_t NextToMake();
  // Makes the entry of `pick`, with the lock released meanwhile.
  void Make(Lock& lock, ptrdiff_t pick, const std::shared_ptr<Entry>& entry);
  // The first tile at or after the writer's position that needs `pick`.
  size_t NextUse(ptrdiff_t pick) const;
  void Evict();

  TilePictures::const_iterator first_;
  std::vector<ptrdiff_t> picks_;
  std::map<ptrdiff_t, std::vector<size_t>> uses_;  // the tiles of each pick, in order
  size_t lookahead_;
  size_t cacheBound_;
  const ScreenScale* previewScale_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  size_t scan_ = 0;   // where the workers look for the next pick to make
  size_t taken_ = 0;  // tiles the writer has taken
  std::map<ptrdiff_t, std::shared_ptr<Entry>> cache_;  // made or being made
  size_t cachedBytes_ = 0;
  size_t transcoded_ = 0;
  std::vector<std::thread> threads_;
};
