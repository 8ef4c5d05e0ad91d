#include "mosaic/cell_maker.h"

#include <algorithm>
#include <cstring>

#include "mosaic/tile_cell.h"
#include "platform/exceptions.h"
#include "platform/system/input_file.h"

CellBand::~CellBand() { maker_.Release(row_); }

void CellBand::Row(int y, uint32_t* out) const {
  const auto side = static_cast<size_t>(maker_.cell_);
  for (size_t column = 0; column < cells_.size(); ++column, out += side) {
    if (cells_[column])
      std::memcpy(out, cells_[column]->ScanLine(y), side * sizeof(uint32_t));
    else
      std::fill(out, out + side, target_[column] | 0xFF000000u);  // no tile: the pixel's own colour
  }
}

namespace {

// Every file's fingerprint, on `workers` threads; the error of the first that cannot be read (not
// there, or no regular file) raised.
std::vector<FileFingerprint> Fingerprints(const std::vector<std::string>& paths, int workers) {
  std::vector<FileFingerprint> prints(paths.size());
  InParallel(workers, paths.size(), [&](size_t k) { prints[k] = Fingerprint(paths[k]); });
  return prints;
}

// For each tile, the last tile of its fingerprint.
std::vector<size_t> LastAlike(const std::vector<FileFingerprint>& prints) {
  std::map<FileFingerprint, size_t> last;
  for (size_t k = 0; k < prints.size(); ++k) last[prints[k]] = k;
  std::vector<size_t> lastAlike(prints.size());
  for (size_t k = 0; k < prints.size(); ++k) lastAlike[k] = last[prints[k]];
  return lastAlike;
}

}  // namespace

CellMaker::CellMaker(const std::vector<std::string>& paths, int cell, int workers, size_t columns, size_t window,
                     size_t keptBytes, WaitMeter* meter)
    // Everything the threads read is made before the pool, the last member, starts them.
    : paths_(paths),
      prints_(Fingerprints(paths, workers)),
      lastAlike_(LastAlike(prints_)),
      cell_(cell),
      columns_(columns),
      window_(window),
      keptBound_(keptBytes),
      entries_(paths.size()),
      pool_(
          std::clamp(workers, 1, std::max(1, static_cast<int>(paths.size()))),
          [this](bool* finished) { return Next(finished); }, meter) {}

CellMaker::~CellMaker() = default;

WorkPool::Work CellMaker::Next(bool* finished) {
  if (failed_ || next_ >= paths_.size()) {
    *finished = true;  // the tiles after a failure are never used
    return {};
  }
  if (next_ >= released_ + window_) return {};
  return [this, k = next_++](Lock& lock) { Make(lock, k); };
}

size_t CellMaker::First(Lock& lock, size_t k) {
  return WorkPool::Unlocked(lock, [&] {
    for (size_t earlier = 0; earlier < k; ++earlier)
      if (prints_[earlier] == prints_[k] && SameBytes(paths_[earlier], paths_[k])) return earlier;
    return k;
  });
}

void CellMaker::Make(Lock& lock, size_t k) {
  Entry entry;
  try {
    entry.Cell = Cell(lock, k, First(lock, k));
  } catch (...) {
    try {
      RethrowNamingFile(paths_[k]);
    } catch (...) {
      entry.Error = std::current_exception();
    }
  }
  entry.Done = true;
  failed_ = failed_ || entry.Error;
  entries_[k] = std::move(entry);
}

// The cell of tile k: the kept cell of its bytes, or one a thread is making, or a decode of its own
// (with the lock released meanwhile).
std::shared_ptr<const TBitmap> CellMaker::Cell(Lock& lock, size_t k, size_t first) {
  pool_.Wait(lock, [&] { return making_.count(first) == 0; });
  if (const auto found = kept_.find(first); found != kept_.end()) return found->second;
  making_.insert(first);
  std::shared_ptr<const TBitmap> cell;
  std::exception_ptr error;
  WorkPool::Unlocked(lock, [&] {
    try {
      cell = std::make_shared<const TBitmap>(TileCell(paths_[k], cell_));
    } catch (...) {
      error = std::current_exception();
    }
  });
  making_.erase(first);
  ++decoded_;
  pool_.Notify();
  if (error) std::rethrow_exception(error);
  const auto bytes = static_cast<size_t>(cell->Image().sizeInBytes());
  if (lastAlike_[k] > k && keptBytes_ + bytes <= keptBound_) {
    kept_[first] = cell;
    keptBytes_ += bytes;
  }
  return cell;
}

std::shared_ptr<const TBitmap> CellMaker::Take(size_t k) {
  Lock lock(pool_.Mutex());
  pool_.Wait(lock, [&] { return entries_[k].Done; });
  if (entries_[k].Error) std::rethrow_exception(entries_[k].Error);
  // The last tile of its fingerprint: a kept cell of its bytes goes with its band.
  if (lastAlike_[k] == k) {
    for (auto found = kept_.begin(); found != kept_.end();) {
      if (prints_[found->first] == prints_[k]) {
        keptBytes_ -= static_cast<size_t>(found->second->Image().sizeInBytes());
        found = kept_.erase(found);
      } else {
        ++found;
      }
    }
  }
  return entries_[k].Cell;
}

std::shared_ptr<const CellBand> CellMaker::TakeBand(size_t row, const uint32_t* target) {
  std::shared_ptr<CellBand> band(new CellBand(*this, row, target));
  for (size_t column = 0; column < columns_; ++column) {
    const size_t k = row * columns_ + column;
    band->cells_.push_back(k < paths_.size() ? Take(k) : nullptr);
  }
  return band;
}

void CellMaker::Release(size_t band) {
  const Lock lock(pool_.Mutex());
  if (gone_.size() <= band) gone_.resize(band + 1, false);
  gone_[band] = true;
  while (leading_ < gone_.size() && gone_[leading_]) {
    for (size_t i = leading_ * columns_; i < std::min((leading_ + 1) * columns_, entries_.size()); ++i)
      entries_[i].Cell.reset();
    ++leading_;
  }
  released_ = leading_ * columns_;
  pool_.Notify();
}

size_t CellMaker::Decoded() {
  const Lock lock(pool_.Mutex());
  return decoded_;
}
