#include "signature_pool.h"

#include <algorithm>

#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "platform/system/input_file.h"
#include "platform/wait_meter.h"

SignaturePool::SignaturePool(TilePictures::iterator first, int32_t count, int workers)
    : first_(first), count_(count), failed_(count), buffers_(static_cast<size_t>(count), 0),
      states_(static_cast<size_t>(count), State::Pending), errors_(static_cast<size_t>(count)) {
  const int threads = std::clamp(workers, 1, std::max(1, static_cast<int>(count)));
  exits_.reserve(static_cast<size_t>(threads));
  if (count > 0) threads_.Start(threads, [this] { Work(); });
}

SignaturePool::~SignaturePool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  threads_.Join();
  // The threads that ran out of pictures while others still decoded waited for the tail.
  for (const auto exit : exits_)
    if (exit < lastDone_) AddWait(Wait::Work, lastDone_ - exit);
}

// Every thread reads headers until none is left; the last one lines up the buffered entries,
// largest last. A header that cannot be read counts as needing no buffer: its decode reports why.
// Only files of kLargeFileBytes or more have their header read: a smaller one is a picture of a few
// megapixels at most (a buffer of a few MB, if any), which finds room in the budget as it comes;
// reading its header first cost a tenth of its decode (13 us of the 250 us of a 40 KB photo), while
// asking its size costs 1 us.
void SignaturePool::ReadHeaders(Lock& lock) {
  while (!stop_ && nextHeader_ < count_) {
    const int32_t index = nextHeader_++;
    lock.unlock();
    int64_t bytes = 0;
    try {
      const std::string& path = (first_ + index)->FileName;
      if (PathFileSize(path) >= kLargeFileBytes) {
        TJPEGImage header;
        header.LoadFromFile(path);
        bytes = header.BufferBytes();
      }
    } catch (const Exception&) {
    }
    lock.lock();
    buffers_[static_cast<size_t>(index)] = bytes;
    if (++headersRead_ == count_) {
      for (int32_t i = 0; i < count_; ++i)
        if (buffers_[static_cast<size_t>(i)] > 0) buffered_.push_back(i);
      std::stable_sort(buffered_.begin(), buffered_.end(), [this](int32_t a, int32_t b) {
        return buffers_[static_cast<size_t>(a)] < buffers_[static_cast<size_t>(b)];
      });
      changed_.notify_all();
    }
  }
  changed_.wait(lock, [this] { return stop_ || headersRead_ == count_; });
}

// After a failure only the entries before it are still computed: the caller waits for those.
bool SignaturePool::Next(int32_t* index, bool* mayPutBack) {
  if (stop_ && failed_ == count_) return false;
  while (!buffered_.empty() && buffered_.back() >= failed_) buffered_.pop_back();
  // The largest buffered entry that fits the budget now.
  for (auto it = buffered_.rbegin(); it != buffered_.rend(); ++it) {
    if (*it >= failed_ || !JpegBufferFits(buffers_[static_cast<size_t>(*it)])) continue;
    *index = *it;
    buffered_.erase(std::next(it).base());
    *mayPutBack = true;
    return true;
  }
  while (next_ < count_ && buffers_[static_cast<size_t>(next_)] > 0) ++next_;
  if (!stop_ && next_ < count_ && next_ < failed_) {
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

void SignaturePool::Work() {
  Lock lock(mutex_);
  ReadHeaders(lock);
  for (;;) {
    int32_t index;
    bool mayPutBack;
    if (!Next(&index, &mayPutBack)) {
      exits_.push_back(std::chrono::steady_clock::now());
      return;
    }
    lock.unlock();
    std::exception_ptr error;
    bool done = true;
    int64_t bytes = 0;
    try {
      if (mayPutBack)
        done = TryComputeSignature(*(first_ + index), &bytes);
      else
        ComputeSignature(*(first_ + index));
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (!done) {
      // Another thread took the room first, or a small file turned out to need a buffer while the
      // budget is full: in line with the buffered entries, for the next chance.
      buffers_[static_cast<size_t>(index)] = bytes;
      buffered_.insert(std::upper_bound(buffered_.begin(), buffered_.end(), index,
                                        [this](int32_t a, int32_t b) {
                                          return buffers_[static_cast<size_t>(a)] < buffers_[static_cast<size_t>(b)];
                                        }),
                       index);
      continue;
    }
    const auto i = static_cast<size_t>(index);
    states_[i] = error ? State::Failed : State::Done;
    lastDone_ = std::chrono::steady_clock::now();
    errors_[i] = error;
    if (error) failed_ = std::min(failed_, index);  // nothing after a failing picture is used
    if (index == awaited_ || error) changed_.notify_all();
  }
}

void SignaturePool::WaitFor(int32_t index) {
  const auto i = static_cast<size_t>(index);
  Lock lock(mutex_);
  awaited_ = index;
  changed_.wait(lock, [this, i] { return states_[i] != State::Pending; });
  if (states_[i] == State::Failed) std::rethrow_exception(errors_[i]);
}

bool SignaturePool::Done(int32_t index) {
  std::lock_guard lock(mutex_);
  return states_[static_cast<size_t>(index)] == State::Done;
}
