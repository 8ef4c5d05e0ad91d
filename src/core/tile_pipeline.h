// Transcodes the picks of a run on several threads ahead of the writer. The writer takes the
// tiles in tile order; a pick that repeats reuses its encoded tile from a cache bounded in memory.
//
// Given the tiles' file names, a worker with nothing to transcode also writes the files of the
// tiles due next, each under a temporary name (ReplacingFile) that the writer then only renames,
// in tile order. So the files appear one by one, in order, as before, while their bytes are written
// on every core: written by the one writer, the files of a run of full-size tiles took it longer
// than the transcoding on all cores.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "catalogue_scan.h"
#include "platform/system/replacing_file.h"
#include "platform/worker_threads.h"
#include "tile_transcoder.h"

// Encoded tiles kept for picks that repeat later in the run.
inline constexpr size_t kTileCacheBytes = size_t{256} << 20;

class TilePipeline {
 public:
  // `picks` are catalogue indices from `first`, one per tile in tile order. Each tile's preview
  // cell is sampled for the screen scale `previewScale` holds as its transcoding starts (1 when
  // null): the window may move to a screen of another scale during a run. `fileName` gives tile
  // k's file (0-based) where the workers are to write files ahead (see Write).
  TilePipeline(TilePictures::const_iterator first, std::vector<ptrdiff_t> picks, int workers,
               size_t cacheBytes = kTileCacheBytes, const ScreenScale* previewScale = nullptr,
               std::function<std::string(size_t)> fileName = {});
  // Stops the workers and waits for them.
  ~TilePipeline();
  TilePipeline(const TilePipeline&) = delete;
  TilePipeline& operator=(const TilePipeline&) = delete;

  // Waits for tile `k` (0-based; taken in order) and hands it over, or raises the error that
  // making it raised.
  std::shared_ptr<const EncodedTile> Take(size_t k);
  // Writes tile `k`, just taken, to its file, with WriteFileReplacing's guarantees: the file a
  // worker wrote ahead gets its name; else (none, or one that failed or is no longer where its
  // name says) the tile is written now. Raises what naming or writing it raises.
  // Files written ahead and never named are discarded with the pipeline.
  void Write(size_t k, const EncodedTile& tile);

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
  // A tile within the write-ahead window whose file no one has written yet, its pick made
  // without error; picks_.size() when there is none.
  size_t NextToWrite();
  // Writes tile `k`'s file under its temporary name, with the lock released meanwhile.
  void WriteAhead(Lock& lock, size_t k);

  struct Written {
    bool done = false;
    std::exception_ptr error;
    std::unique_ptr<ReplacingFile> file;
  };

  TilePictures::const_iterator first_;
  std::vector<ptrdiff_t> picks_;
  std::map<ptrdiff_t, std::vector<size_t>> uses_;  // the tiles of each pick, in order
  size_t lookahead_;
  size_t cacheBound_;
  const ScreenScale* previewScale_;
  std::function<std::string(size_t)> fileName_;
  size_t writeAhead_;  // how many tiles from the writer's position may have files written ahead

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  size_t scan_ = 0;   // where the workers look for the next pick to make
  size_t taken_ = 0;  // tiles the writer has taken
  std::map<ptrdiff_t, std::shared_ptr<Entry>> cache_;  // made or being made
  size_t cachedBytes_ = 0;
  size_t transcoded_ = 0;
  size_t writeScan_ = 0;               // where the workers look for the next file to write
  std::map<size_t, Written> written_;  // files written or being written ahead, by tile
  WorkerThreads threads_;
};
