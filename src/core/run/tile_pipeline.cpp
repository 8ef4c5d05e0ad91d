#include "run/tile_pipeline.h"

#include <algorithm>

#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/wait_meter.h"

namespace {

// The tiles of each pick, in order.
std::map<ptrdiff_t, std::vector<size_t>> Uses(const std::vector<ptrdiff_t>& picks) {
  std::map<ptrdiff_t, std::vector<size_t>> uses;
  for (size_t k = 0; k < picks.size(); ++k) uses[picks[k]].push_back(k);
  return uses;
}

}  // namespace

TilePipeline::TilePipeline(TilePictures::const_iterator first, std::vector<ptrdiff_t> picks, int workers,
                           size_t cacheBytes, std::function<int()> cellPixels, std::optional<std::string> outputDir,
                           WaitMeter* meter)
    // Everything the threads read is made before the pool, the last member, starts them.
    : first_(first),
      picks_(std::move(picks)),
      uses_(Uses(picks_)),
      // Picks due within this many tiles are made whatever the cache holds, so every worker has work.
      lookahead_(2 * static_cast<size_t>(std::max(1, workers))),
      cacheBound_(cacheBytes),
      cellPixels_(std::move(cellPixels)),
      // Each file written ahead holds its bytes in the system's cache and two descriptors until
      // the writer names it: a few per worker keep every worker busy and the descriptors few.
      writeAhead_(outputDir ? std::optional<TileWriteAhead>(std::in_place, std::move(*outputDir),
                                                            4 * static_cast<size_t>(std::max(1, workers)), meter)
                            : std::nullopt),
      pool_(
          std::max(1, workers), [this](bool* finished) { return Next(finished); }, meter) {}

TilePipeline::~TilePipeline() = default;

size_t TilePipeline::Transcoded() {
  const Lock lock(pool_.Mutex());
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
  EncodedTile tile;
  std::exception_ptr error;
  WorkPool::Unlocked(lock, [&] {
    try {
      tile = TranscodeTile((first_ + pick)->FileName, cellPixels_ ? cellPixels_() : kPreviewCell);
    } catch (...) {
      error = std::current_exception();
    }
  });
  entry->tile = std::move(tile);
  entry->error = error;
  entry->done = true;
  ++transcoded_;
  if (const auto found = cache_.find(pick); found != cache_.end() && found->second == entry) {
    cachedBytes_ += entry->tile.Bytes.size();
    Evict();
  }
}

std::shared_ptr<const EncodedTile> TilePipeline::Made(size_t k) const {
  const auto found = cache_.find(picks_[k]);
  if (found == cache_.end() || !found->second->done || found->second->error) return nullptr;
  // Shares the entry's lifetime: the entry stays while its file is written, whatever the cache.
  return std::shared_ptr<const EncodedTile>(found->second, &found->second->tile);
}

WorkPool::Work TilePipeline::Next(bool* finished) {
  if (taken_ >= picks_.size()) {
    *finished = true;
    return {};
  }
  if (const size_t k = NextToMake(); k < picks_.size()) {
    const ptrdiff_t pick = picks_[k];
    auto entry = std::make_shared<Entry>();
    cache_[pick] = entry;
    return [this, pick, entry](Lock& lock) { Make(lock, pick, entry); };
  }
  if (!writeAhead_) return {};
  return writeAhead_->Next(taken_, picks_.size(), [this](size_t k) { return Made(k); });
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
    Lock lock(pool_.Mutex());
    if (const auto found = cache_.find(pick); found != cache_.end()) {
      entry = found->second;  // held here, so an eviction meanwhile cannot take it away
    } else {
      // Not made, or dropped from the cache since: the writer makes it itself.
      entry = std::make_shared<Entry>();
      cache_[pick] = entry;
      Make(lock, pick, entry);
    }
    pool_.Wait(lock, [&entry] { return entry->done; });
    taken_ = k + 1;
    if (const auto found = cache_.find(pick);
        found != cache_.end() && found->second == entry && NextUse(pick) >= picks_.size()) {
      // No later tile needs it.
      cachedBytes_ -= entry->tile.Bytes.size();
      cache_.erase(found);
    }
    pool_.Notify();
  }
  if (entry->error) std::rethrow_exception(entry->error);
  return std::shared_ptr<const EncodedTile>(entry, &entry->tile);
}

void TilePipeline::Write(size_t k, const EncodedTile& tile) {
  Lock lock(pool_.Mutex());
  if (!writeAhead_) throw EFCreateError("No output directory given");
  writeAhead_->Commit(pool_, lock, k, tile);
  pool_.Notify();
}
