#include "tile_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/wait_meter.h"

TilePipeline::TilePipeline(TilePictures::const_iterator first, std::vector<ptrdiff_t> picks, int workers,
                           size_t cacheBytes, const ScreenScale* previewScale,
                           std::function<std::string(size_t)> fileName)
    : first_(first), picks_(std::move(picks)), cacheBound_(cacheBytes), previewScale_(previewScale),
      fileName_(std::move(fileName)) {
  for (size_t k = 0; k < picks_.size(); ++k) uses_[picks_[k]].push_back(k);
  const int threads = std::max(1, workers);
  // Picks due within this many tiles are made whatever the cache holds, so every worker has work.
  lookahead_ = 2 * static_cast<size_t>(threads);
  // Each file written ahead holds its bytes in the system's cache and two descriptors until the
  // writer names it: a few per worker keep every worker busy and the descriptors few.
  writeAhead_ = fileName_ ? 4 * static_cast<size_t>(threads) : 0;
  threads_.Start(threads, [this] { Work(); });
}

TilePipeline::~TilePipeline() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  threads_.Join();
}

size_t TilePipeline::Transcoded() const {
  std::lock_guard lock(mutex_);
  return transcoded_;
}

size_t TilePipeline::NextUse(ptrdiff_t pick) const {
  const std::vector<size_t>& tiles = uses_.at(pick);
  const auto next = std::lower_bound(tiles.begin(), tiles.end(), taken_);
  return next == tiles.end() ? picks_.size() : *next;
}

size_t TilePipeline::NextToMake() {
  scan_ = std::max(scan_, taken_);
  while (scan_ < picks_.size() && cache_.count(picks_[scan_])) ++scan_;
  if (scan_ >= picks_.size()) return picks_.size();
  // Far ahead, only while the cache has room for what is made, or when what is made is needed
  // before something the cache holds (which then leaves it).
  if (scan_ >= taken_ + lookahead_ && cachedBytes_ >= cacheBound_) {
    size_t farthest = 0;
    for (const auto& [pick, entry] : cache_)
      if (entry->done) farthest = std::max(farthest, NextUse(pick));
    if (scan_ >= farthest) return picks_.size();
  }
  return scan_;
}

void TilePipeline::Make(Lock& lock, ptrdiff_t pick, const std::shared_ptr<Entry>& entry) {
  lock.unlock();
  EncodedTile tile;
  std::exception_ptr error;
  try {
    const double scale = previewScale_ ? previewScale_->Get() : 1.0;
    tile = TranscodeTile((first_ + pick)->FileName, DevicePixel(kCellSize, scale));
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  entry->tile = std::move(tile);
  entry->error = error;
  entry->done = true;
  ++transcoded_;
  if (const auto found = cache_.find(pick); found != cache_.end() && found->second == entry) {
    cachedBytes_ += entry->tile.Bytes.size();
    Evict();
  }
  changed_.notify_all();
}

size_t TilePipeline::NextToWrite() {
  writeScan_ = std::max(writeScan_, taken_);
  for (; writeScan_ < picks_.size() && writeScan_ < taken_ + writeAhead_; ++writeScan_) {
    if (written_.count(writeScan_)) continue;
    const auto found = cache_.find(picks_[writeScan_]);
    if (found == cache_.end() || !found->second->done) return picks_.size();  // in order, so none is skipped
    if (found->second->error) return picks_.size();  // the writer stops there
    return writeScan_;
  }
  return picks_.size();
}

void TilePipeline::WriteAhead(Lock& lock, size_t k) {
  Written& slot = written_[k];
  // The entry stays while its tile is written: the writer has not taken it yet, and only a taken
  // tile's entry leaves the cache before it is needed again (Evict keeps what the window needs).
  const std::shared_ptr<Entry> entry = cache_.at(picks_[k]);
  lock.unlock();
  std::unique_ptr<ReplacingFile> file;
  std::exception_ptr error;
  try {
    const std::string path = fileName_(k);
    file = std::make_unique<ReplacingFile>(path);
    const std::vector<uint8_t>& bytes = entry->tile.Bytes;
    if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file->Stream()) != bytes.size()) ||
        std::fflush(file->Stream()) != 0)
      throw FileCreateError(path, errno);
  } catch (...) {
    error = std::current_exception();
    file.reset();
  }
  lock.lock();
  slot.file = std::move(file);
  slot.error = error;
  slot.done = true;
  changed_.notify_all();
}

void TilePipeline::Work() {
  Lock lock(mutex_);
  for (;;) {
    size_t k = picks_.size(), write = picks_.size();
    const auto ready = [&] {
      return stop_ || (k = NextToMake()) < picks_.size() || (write = NextToWrite()) < picks_.size() ||
             taken_ >= picks_.size();
    };
    if (!ready()) {
      WaitTimer timer(Wait::Work);  // nothing it may start: the bound ahead of the writer, or the end
      changed_.wait(lock, ready);
    }
    if (stop_) return;
    if (k >= picks_.size() && write < picks_.size()) {
      WriteAhead(lock, write);
      continue;
    }
    if (k >= picks_.size()) return;
    const ptrdiff_t pick = picks_[k];
    auto entry = std::make_shared<Entry>();
    cache_[pick] = entry;
    Make(lock, pick, entry);
  }
}

// Drops finished entries, the one needed furthest ahead first, until the cache fits its bound.
void TilePipeline::Evict() {
  while (cachedBytes_ > cacheBound_) {
    auto victim = cache_.end();
    size_t victimUse = 0;
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (!it->second->done) continue;
      const size_t use = NextUse(it->first);
      if (victim == cache_.end() || use > victimUse) {
        victim = it;
        victimUse = use;
      }
    }
    if (victim == cache_.end()) return;
    cachedBytes_ -= victim->second->tile.Bytes.size();
    cache_.erase(victim);
  }
}

std::shared_ptr<const EncodedTile> TilePipeline::Take(size_t k) {
  const ptrdiff_t pick = picks_[k];
  std::shared_ptr<Entry> entry;
  {
    Lock lock(mutex_);
    if (const auto found = cache_.find(pick); found != cache_.end()) {
      entry = found->second;  // held here, so an eviction meanwhile cannot take it away
    } else {
      // Not made, or dropped from the cache since: the writer makes it itself.
      entry = std::make_shared<Entry>();
      cache_[pick] = entry;
      Make(lock, pick, entry);
    }
    changed_.wait(lock, [&entry] { return entry->done; });
    taken_ = k + 1;
    if (const auto found = cache_.find(pick);
        found != cache_.end() && found->second == entry && NextUse(pick) >= picks_.size()) {
      // No later tile needs it.
      cachedBytes_ -= entry->tile.Bytes.size();
      cache_.erase(found);
    }
    changed_.notify_all();
  }
  if (entry->error) std::rethrow_exception(entry->error);
  // Shares the entry's lifetime: the tile stays valid while the caller holds it.
  return std::shared_ptr<const EncodedTile>(entry, &entry->tile);
}

void TilePipeline::Write(size_t k, const EncodedTile& tile) {
  std::unique_ptr<ReplacingFile> file;
  std::exception_ptr error;
  {
    Lock lock(mutex_);
    if (const auto found = written_.find(k); found != written_.end()) {
      if (!found->second.done) {
        WaitTimer timer(Wait::FileSystem);  // a worker is writing it now
        changed_.wait(lock, [&] { return found->second.done; });
      }
      file = std::move(found->second.file);
      error = found->second.error;
      written_.erase(found);
    } else {
      // Not written ahead: no worker may start on it now.
      written_[k].done = true;
      writeScan_ = std::max(writeScan_, k + 1);
    }
  }
  // A file that could not be written ahead, or was written ahead while the output directory was
  // moved or removed (the user's doing, during the run), is written again now, in its turn (the
  // latter discarded first, still unnamed or marked): the run then succeeds or fails as it would have
  // without writing ahead, with the reason of this moment, not of the moment a worker tried.
  if (error || (file && !file->StillInPlace())) file.reset();
  if (file) {
    file->Commit(tile.Bytes);
  } else {
    WriteFileReplacing(fileName_(k), tile.Bytes);
  }
  Lock lock(mutex_);
  written_.erase(k);
}
