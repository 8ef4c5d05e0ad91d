// The files of a run's tiles due next, written ahead of the writer on the idle threads of the
// run's pool, each under its temporary name (ReplacingFile), for the writer then only to name them,
// in tile order. So the files appear one by one, in order, while their bytes are written on every
// core: written by the one writer, the files of a run of full-size tiles took it longer than the
// transcoding on all cores. Its state is guarded by the pool's lock, which every call but the
// constructor is given held.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/system/replacing_file.h"
#include "platform/work_pool.h"
#include "run/tile_transcoder.h"

class WaitMeter;

class TileWriteAhead {
 public:
  // Tile k's file (0-based) is TileFileName(outputDir, k + 1); at most `bound` tiles from the
  // writer's position have files written ahead (0: none is).
  TileWriteAhead(std::string outputDir, size_t bound, WaitMeter* meter = nullptr);

  // The next tile at or after `taken` (the writer's position) within the bound whose file no one
  // has written yet, given by `made(k)`: tile k's bytes, or null while they are not made (or could
  // not be: the writer stops there, so nothing after it is written ahead). `count`: the run's tiles.
  // A piece of work that writes it, or none.
  WorkPool::Work Next(size_t taken, size_t count,
                      const std::function<std::shared_ptr<const EncodedTile>(size_t)>& made);

  // The writer's turn for tile `k`: the file a thread wrote ahead gets its name; else (none, or
  // one that failed or is no longer where its name says) the tile is written now. With WriteFileReplacing's
  // guarantees; raises what naming or writing it raises.
  void Commit(WorkPool& pool, WorkPool::Lock& lock, size_t k, const EncodedTile& tile);

  // Files written ahead and never named are discarded with the object.

 private:
  struct Written {
    bool done = false;
    std::exception_ptr error;
    std::unique_ptr<ReplacingFile> file;
  };
  void Write(WorkPool::Lock& lock, size_t k, const std::shared_ptr<const EncodedTile>& tile);

  std::string outputDir_;
  size_t bound_;
  WaitMeter* meter_;
  size_t scan_ = 0;                    // where the next file to write ahead is looked for
  std::map<size_t, Written> written_;  // files written or being written ahead, by tile
};
