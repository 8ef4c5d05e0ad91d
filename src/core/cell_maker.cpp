/*
 * Worker threads claim tiles in index order, decode them with the lock released and store each
 * result in its entry, from which Take hands it out. One mutex guards the shared state, and one
 * condition variable signals each change to it. BandGone frees the leading bands and so moves the
 * window that lets the workers go on.
 */
#include "cell_maker.h"

#include <algorithm>

#include "tile_cell.h"

CellMaker::CellMaker(const std::vector<std::string>& paths, std::vector<size_t> same, int cell, int workers,
                     size_t columns, size_t window, size_t keptBytes)
    : paths_(paths), same_(std::move(same)), lastUse_(paths.size()), cell_(cell), columns_(columns),
      window_(window), keptBound_(keptBytes), entries_(paths.size()) {
  // Ascending order lets the last write win: same_ {0, 1, 0} gives lastUse_[0] = 2 and lastUse_[1]
  // = 1.
  for (size_t k = 0; k < same_.size(); ++k) lastUse_[same_[k]] = k;
  const int threads = std::clamp(workers, 1, std::max(1, static_cast<int>(paths.size())));
  if (!paths.empty()) threads_.Start(threads, [this] { Work(); });
}

CellMaker::~CellMaker() {
  {
    // The lock must be released before Join, as a waking thread needs it to see stop_.
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  threads_.Join();
}

std::shared_ptr<const TBitmap> CellMaker::Take(size_t k) {
  Lock lock(mutex_);
  // After a failure no new tile is claimed, so a tile past the failed one may never be done;
  // taking in order meets the error first.
  changed_.wait(lock, [&] { return entries_[k].Done; });
  if (entries_[k].Error) std::rethrow_exception(entries_[k].Error);
  // The last tile of its bytes: the kept cell goes with its band.
  const size_t first = same_[k];
  if (lastUse_[first] == k)
    if (const auto found = kept_.find(first); found != kept_.end()) {
      keptBytes_ -= found->second->Image().sizeInBytes();
      kept_.erase(found);
    }
  return entries_[k].Cell;
}

void CellMaker::BandGone(size_t band) {
  std::lock_guard lock(mutex_);
  if (gone_.size() <= band) gone_.resize(band + 1, false);
  gone_[band] = true;
  // Band 1 gone before band 0 frees nothing yet; when band 0 goes, leading_ moves from 0 to 2.
  while (leading_ < gone_.size() && gone_[leading_]) {
    for (size_t i = leading_ * columns_; i < std::min((leading_ + 1) * columns_, entries_.size()); ++i)
      entries_[i].Cell.reset();
    ++leading_;
  }
  released_ = leading_ * columns_;
  changed_.notify_all();
}

size_t CellMaker::Decoded() const {
  std::lock_guard lock(mutex_);
  return decoded_;
}

// The cell of tile k: the kept cell of its bytes, or one a thread is making, or a decode of its own
// (with the lock released meanwhile).
std::shared_ptr<const TBitmap> CellMaker::Make(Lock& lock, size_t k) {
  const size_t first = same_[k];
  changed_.wait(lock, [&] { return making_.count(first) == 0; });
  if (const auto found = kept_.find(first); found != kept_.end()) return found->second;
  making_.insert(first);
  lock.unlock();
  std::shared_ptr<const TBitmap> cell;
  std::exception_ptr error;
  try {
    cell = std::make_shared<const TBitmap>(TileCell(paths_[k], cell_));
  } catch (...) {
    // Held until making_ is cleared under the lock, else threads waiting for these bytes would
    // never wake.
    error = std::current_exception();
  }
  lock.lock();
  making_.erase(first);
  ++decoded_;
  changed_.notify_all();
  if (error) std::rethrow_exception(error);
  const auto bytes = static_cast<size_t>(cell->Image().sizeInBytes());
  if (lastUse_[first] > k && keptBytes_ + bytes <= keptBound_) {
    kept_[first] = cell;
    keptBytes_ += bytes;
  }
  return cell;
}

void CellMaker::Work() {
  Lock lock(mutex_);
  for (;;) {
    // With released_ 20 and window_ 30, tiles up to 49 may be claimed.
    changed_.wait(lock, [this] { return stop_ || failed_ || (next_ < paths_.size() && next_ < released_ + window_); });
    if (stop_ || failed_ || next_ >= paths_.size()) return;
    const size_t k = next_++;
    Entry entry;
    try {
      entry.Cell = Make(lock, k);
    } catch (...) {
      try {
        RethrowNamingFile(paths_[k]);
      } catch (...) {
        entry.Error = std::current_exception();
      }
    }
    entry.Done = true;
    failed_ = failed_ || entry.Error;  // the tiles after it are never used
    entries_[k] = std::move(entry);
    changed_.notify_all();
  }
}
