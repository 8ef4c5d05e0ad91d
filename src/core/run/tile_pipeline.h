// Transcodes the picks of a run on several threads ahead of the writer. The writer takes the
// tiles in tile order; a pick that repeats reuses its encoded tile from a cache bounded in memory.
// Given the output directory, a thread with nothing to transcode also writes the files of the
// tiles due next (TileWriteAhead), which the writer then only names, in tile order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue_scan.h"
#include "platform/work_pool.h"
#include "run/tile_transcoder.h"
#include "run/tile_write_ahead.h"

class WaitMeter;

// Encoded tiles kept for picks that repeat later in the run.
inline constexpr size_t kTileCacheBytes = size_t{256} << 20;

class TilePipeline {
 public:
  // `picks` are catalogue indices from `first`, one per tile in tile order. Each tile's preview
  // cell has `cellPixels()` pixels a side, asked as its transcoding starts (kPreviewCell where not
  // given): the window may move to a screen of another scale during a run. Where `outputDir` is
  // given, the threads write files ahead into it (see Write). `meter`, if given, counts the
  // threads' waits.
  TilePipeline(TilePictures::const_iterator first, std::vector<ptrdiff_t> picks, int workers,
               size_t cacheBytes = kTileCacheBytes, std::function<int()> cellPixels = {},
               std::optional<std::string> outputDir = std::nullopt, WaitMeter* meter = nullptr);
  // Stops the workers and waits for them.
  ~TilePipeline();
  TilePipeline(const TilePipeline&) = delete;
  TilePipeline& operator=(const TilePipeline&) = delete;

  // Waits for tile `k` (0-based; taken in order) and hands it over, or raises the error that
  // making it raised.
  std::shared_ptr<const EncodedTile> Take(size_t k);
  // Writes tile `k`, just taken, to its file in the output directory (TileWriteAhead::Commit).
  void Write(size_t k, const EncodedTile& tile);

  // How many tiles were transcoded, rather than taken from the cache (for measurements).
  size_t Transcoded();

 private:
  struct Entry {
    bool done = false;
    std::exception_ptr error;
    EncodedTile tile;
  };
  using Lock = WorkPool::Lock;

  // Under the pool's lock: a pick to make, else a file to write ahead.
  WorkPool::Work Next(bool* finished);
  // The next tile from the scan position whose pick is neither cached nor being made, if a thread
  // may start on it now; picks_.size() when there is none.
  size_t NextToMake();
  // Makes the entry of `pick`, with the lock released meanwhile.
  void Make(Lock& lock, ptrdiff_t pick, const std::shared_ptr<Entry>& entry);
  // The first tile at or after the writer's position that needs `pick`.
  size_t NextUse(ptrdiff_t pick) const;
  void Evict();
  // Tile k's bytes, if its pick is made without error.
  std::shared_ptr<const EncodedTile> Made(size_t k) const;

  TilePictures::const_iterator first_;
  std::vector<ptrdiff_t> picks_;
  std::map<ptrdiff_t, std::vector<size_t>> uses_;  // the tiles of each pick, in order
  size_t lookahead_;
  size_t cacheBound_;
  std::function<int()> cellPixels_;

  // Guarded by the pool's lock.
  size_t scan_ = 0;                                    // where the workers look for the next pick to make
  size_t taken_ = 0;                                   // tiles the writer has taken
  std::map<ptrdiff_t, std::shared_ptr<Entry>> cache_;  // made or being made
  size_t cachedBytes_ = 0;
  size_t transcoded_ = 0;
  std::optional<TileWriteAhead> writeAhead_;
  WorkPool pool_;  // last: its threads go first
};
