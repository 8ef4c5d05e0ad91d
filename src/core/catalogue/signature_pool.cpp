#include "catalogue/signature_pool.h"

#include <algorithm>

#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/system/input_file.h"

SignaturePool::SignaturePool(TilePictures::iterator first, int32_t count, int workers, WaitMeter* meter)
    : first_(first),
      count_(count),
      meter_(meter),
      failed_(count),
      taken_(static_cast<size_t>(count), 0),
      buffers_(static_cast<size_t>(count), 0),
      states_(static_cast<size_t>(count), State::Pending),
      errors_(static_cast<size_t>(count)),
      pool_(
          count > 0 ? std::clamp(workers, 1, static_cast<int>(count)) : 0,
          [this](bool* finished) { return Next(finished); }, meter, false) {}

SignaturePool::~SignaturePool() = default;

// Entry `index`, of a buffer of `bytes`, in line with the buffered entries, largest last (among
// equals, the later one last).
void SignaturePool::PutInLine(int32_t index, int64_t bytes) {
  buffers_[static_cast<size_t>(index)] = bytes;
  buffered_.insert(std::upper_bound(buffered_.begin(), buffered_.end(), index,
                                    [this](int32_t a, int32_t b) {
                                      return buffers_[static_cast<size_t>(a)] < buffers_[static_cast<size_t>(b)];
                                    }),
                   index);
}

// Threads read headers, a batch of entries at a time, until none is left; each buffered entry found
// is put in line, largest last (among equals, the later entry last). A header that cannot be read
// counts as needing no buffer: its decode reports why. Only files of kLargeFileBytes or more have
// their header read: a smaller one is a picture of a few megapixels at most (a buffer of a few MB,
// if any), which finds room in the budget as it comes; reading its header first cost a tenth of
// its decode (13 us of the 250 us of a 40 KB photo), while asking its size costs 1 us.
void SignaturePool::ReadHeaders(Lock& lock, int32_t first, int32_t last) {
  std::vector<int64_t> bytes(static_cast<size_t>(last - first), 0);
  WorkPool::Unlocked(lock, [&] {
    for (int32_t index = first; index < last; ++index) {
      try {
        const std::string& path = (first_ + index)->FileName;
        if (PathFileSize(path) < kLargeFileBytes) continue;
        TJPEGImage header(meter_);
        header.LoadFromFile(path);
        bytes[static_cast<size_t>(index - first)] = header.BufferBytes();
      } catch (const Exception&) {
      }
    }
  });
  --inFlight_;
  if (failed_ < count_ && inFlight_ == 0) pool_.NotifyWaiters();  // the end, after a failure
  for (int32_t index = first; index < last; ++index) {
    const int64_t need = bytes[static_cast<size_t>(index - first)];
    if (need == 0 || taken_[static_cast<size_t>(index)]) continue;  // taken meanwhile: started in order
    PutInLine(index, need);
  }
}

// After a failure only the entries before it are still computed: the caller waits for those.
bool SignaturePool::NextEntry(int32_t* index, bool* mayPutBack) {
  while (!buffered_.empty() && buffered_.back() >= failed_) buffered_.pop_back();
  // The largest buffered entry that fits the budget now.
  for (auto it = buffered_.rbegin(); it != buffered_.rend(); ++it) {
    if (*it >= failed_ || !JpegBufferFits(buffers_[static_cast<size_t>(*it)])) continue;
    *index = *it;
    buffered_.erase(std::next(it).base());
    *mayPutBack = true;
    return true;
  }
  while (next_ < count_ && (buffers_[static_cast<size_t>(next_)] > 0 || taken_[static_cast<size_t>(next_)])) ++next_;
  if (next_ < count_ && next_ < failed_) {
    // A small file's buffer, if it has one, is met here: put back too, should the budget be full.
    *index = next_++;
    *mayPutBack = true;
    return true;
  }
  // Nothing but buffered entries left: the smallest first (it waits least for the budget).
  for (auto it = buffered_.begin(); it != buffered_.end(); ++it)
    if (*it < failed_) {
      *index = *it;
      buffered_.erase(it);
      *mayPutBack = false;
      return true;
    }
  return false;
}

WorkPool::Work SignaturePool::Next(bool* finished) {
  // Headers first, in batches: a lock taken for each of 20,000 small pictures' sizes kept the
  // threads waiting on one another.
  constexpr int32_t kHeaderBatch = 64;
  if (nextHeader_ < count_) {
    const int32_t first = nextHeader_;
    nextHeader_ = std::min(count_, nextHeader_ + kHeaderBatch);
    ++inFlight_;
    return [this, first, last = nextHeader_](Lock& lock) { ReadHeaders(lock, first, last); };
  }
  int32_t index;
  bool mayPutBack;
  if (NextEntry(&index, &mayPutBack)) {
    ++inFlight_;
    taken_[static_cast<size_t>(index)] = 1;
    started_.push_back(index);
    return [this, index, mayPutBack](Lock& lock) { Compute(lock, index, mayPutBack); };
  }
  // Nothing left to start: the thread waits while others still compute (one may be put back),
  // the pool counting that as its tail; then it ends.
  *finished = inFlight_ == 0;
  return {};
}

void SignaturePool::Compute(Lock& lock, int32_t index, bool mayPutBack) {
  std::exception_ptr error;
  bool done = true;
  int64_t bytes = 0;
  WorkPool::Unlocked(lock, [&] {
    try {
      if (mayPutBack)
        done = TryComputeSignature(*(first_ + index), &bytes, meter_);
      else
        ComputeSignature(*(first_ + index), meter_);
    } catch (...) {
      error = std::current_exception();
    }
  });
  --inFlight_;
  if (!done) {
    // Another thread took the room first, or a small file turned out to need a buffer while the
    // budget is full: in line with the buffered entries, for the next chance.
    PutInLine(index, bytes);
    return;
  }
  const auto i = static_cast<size_t>(index);
  states_[i] = error ? State::Failed : State::Done;
  errors_[i] = error;
  ++ended_;
  if (error) failed_ = std::min(failed_, index);  // nothing after a failing picture is used
  // The reader waits for one entry, or for the end: only they wake it.
  if (index == awaited_ || error || ended_ == count_ || (failed_ < count_ && inFlight_ == 0)) pool_.NotifyWaiters();
}

void SignaturePool::WaitForAllUntil(std::chrono::steady_clock::time_point deadline) {
  Lock lock(pool_.Mutex());
  // Every entry ended, or, after a failure, all that will be computed (those before it).
  pool_.WaitUntil(lock, deadline, [this] { return ended_ == count_ || (failed_ < count_ && inFlight_ == 0); });
}

void SignaturePool::WaitFor(int32_t index) {
  const auto i = static_cast<size_t>(index);
  Lock lock(pool_.Mutex());
  awaited_ = index;
  pool_.Wait(lock, [this, i] { return states_[i] != State::Pending; });
  if (states_[i] == State::Failed) std::rethrow_exception(errors_[i]);
}

bool SignaturePool::Done(int32_t index) {
  const Lock lock(pool_.Mutex());
  return states_[static_cast<size_t>(index)] == State::Done;
}

std::vector<int32_t> SignaturePool::StartedForTesting() {
  const Lock lock(pool_.Mutex());
  return started_;
}
