#include "run/tile_write_ahead.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/exceptions.h"
#include "platform/wait_meter.h"
#include "tiles/tile_name.h"

TileWriteAhead::TileWriteAhead(std::string outputDir, size_t bound, WaitMeter* meter)
    : outputDir_(std::move(outputDir)), bound_(bound), meter_(meter) {}

WorkPool::Work TileWriteAhead::Next(size_t taken, size_t count,
                                    const std::function<std::shared_ptr<const EncodedTile>(size_t)>& made) {
  scan_ = std::max(scan_, taken);
  for (; scan_ < count && scan_ < taken + bound_; ++scan_) {
    if (written_.count(scan_)) continue;
    std::shared_ptr<const EncodedTile> tile = made(scan_);
    if (!tile) return {};  // in order, so none is skipped; and none after a pick that failed
    const size_t k = scan_;
    written_[k];  // taken: no other thread starts on it
    return [this, k, tile = std::move(tile)](WorkPool::Lock& lock) { Write(lock, k, tile); };
  }
  return {};
}

void TileWriteAhead::Write(WorkPool::Lock& lock, size_t k, const std::shared_ptr<const EncodedTile>& tile) {
  std::unique_ptr<ReplacingFile> file;
  std::exception_ptr error;
  WorkPool::Unlocked(lock, [&] {
    try {
      const std::string path = TileFileName(outputDir_, static_cast<int32_t>(k + 1));
      file = std::make_unique<ReplacingFile>(path);
      const std::vector<uint8_t>& bytes = tile->Bytes;
      if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file->Stream()) != bytes.size()) ||
          std::fflush(file->Stream()) != 0)
        throw FileCreateError(path, errno);
    } catch (...) {
      error = std::current_exception();
      file.reset();
    }
  });
  Written& slot = written_[k];
  slot.file = std::move(file);
  slot.error = error;
  slot.done = true;
}

void TileWriteAhead::Commit(WorkPool& pool, WorkPool::Lock& lock, size_t k, const EncodedTile& tile) {
  std::unique_ptr<ReplacingFile> file;
  std::exception_ptr error;
  if (const auto found = written_.find(k); found != written_.end()) {
    if (!found->second.done) {
      const WaitTimer timer(meter_, Wait::FileSystem);  // a thread is writing it now
      pool.Wait(lock, [&] { return found->second.done; });
    }
    file = std::move(found->second.file);
    error = found->second.error;
  } else {
    // Not written ahead: no thread may start on it now.
    written_[k].done = true;
    scan_ = std::max(scan_, k + 1);
  }
  // A file that could not be written ahead, or was written ahead while the output directory was
  // moved or removed (the user's doing, during the run), is written again now, in its turn (the
  // latter discarded first, still unnamed or marked): the run then succeeds or fails as it would
  // have without writing ahead, with the reason of this moment, not of the moment a thread tried.
  WorkPool::Unlocked(lock, [&] {
    if (error || (file && !file->StillInPlace())) file.reset();
    if (file)
      file->Commit(tile.Bytes);
    else
      WriteFileReplacing(TileFileName(outputDir_, static_cast<int32_t>(k + 1)), tile.Bytes);
    file.reset();
  });
  written_.erase(k);
}
