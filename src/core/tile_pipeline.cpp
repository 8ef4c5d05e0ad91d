#include "tile_pipeline.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace {
constexpr size_t kNone = std::numeric_limits<size_t>::max();
}  // namespace

TilePipeline::TilePipeline(TilePictures::const_iterator first, std::vector<ptrdiff_t> picks, int workers,
                           size_t cacheBytes)
    : first_(first), picks_(std::move(picks)), nextOccurrence_(picks_.size(), kNone), cacheBound_(cacheBytes),
      slots_(picks_.size()) {
  std::unordered_map<ptrdiff_t, size_t> later;
  for (size_t k = picks_.size(); k-- > 0;) {
    const auto found = later.find(picks_[k]);
    if (found != later.end()) nextOccurrence_[k] = found->second;
    later[picks_[k]] = k;
  }
  const int threads = std::max(1, workers);
  // Enough tiles in flight to keep every worker busy, few enough to bound the memory.
  lookahead_ = 2 * static_cast<size_t>(threads);
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

TilePipeline::~TilePipeline() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  for (std::thread& t : threads_) t.join();
}

size_t TilePipeline::Transcoded() const {
  std::lock_guard lock(mutex_);
  return transcoded_;
}

void TilePipeline::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || next_ >= picks_.size() || next_ < taken_ + lookahead_; });
    if (stop_ || next_ >= picks_.size()) return;
    const size_t k = next_++;
    const ptrdiff_t pick = picks_[k];

    std::shared_ptr<Entry> entry;
    bool mine = false;
    if (const auto found = cache_.find(pick); found != cache_.end()) {
      entry = found->second;
    } else {
      entry = std::make_shared<Entry>();
      cache_[pick] = entry;
      mine = true;
    }
    slots_[k] = entry;
    if (nextOccurrence_[k] == kNone) {
      // No later tile needs it: the slot keeps it until the writer has it.
      if (entry->done) cachedBytes_ -= entry->tile.Bytes.size();
      cache_.erase(pick);
    } else {
      entry->nextUse = nextOccurrence_[k];
    }
    changed_.notify_all();
    if (!mine) continue;

    lock.unlock();
    EncodedTile tile;
    std::exception_ptr error;
    try {
      tile = TranscodeTile((first_ + pick)->FileName);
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
}

// Drops finished entries, the one needed furthest ahead first, until the cache fits its bound.
void TilePipeline::Evict() {
  while (cachedBytes_ > cacheBound_) {
    auto victim = cache_.end();
    for (auto it = cache_.begin(); it != cache_.end(); ++it)
      if (it->second->done && (victim == cache_.end() || it->second->nextUse > victim->second->nextUse)) victim = it;
    if (victim == cache_.end()) return;
    cachedBytes_ -= victim->second->tile.Bytes.size();
    cache_.erase(victim);
  }
}

std::shared_ptr<const EncodedTile> TilePipeline::Take(size_t k) {
  std::shared_ptr<Entry> entry;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this, k] { return slots_[k] && slots_[k]->done; });
    entry = std::move(slots_[k]);
    taken_ = k + 1;
    changed_.notify_all();
  }
  if (entry->error) std::rethrow_exception(entry->error);
  // Shares the entry's lifetime: the tile stays valid while the caller holds it.
  return std::shared_ptr<const EncodedTile>(entry, &entry->tile);
}
