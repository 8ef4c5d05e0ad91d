// Computes the signatures of a run of catalogue entries on several threads at once, one picture
// per thread, each into its own record, while the caller takes the results in catalogue order.
//
// The pictures that need a whole-picture buffer (progressive and multi-scan files) share a budget
// of memory (JpegBufferBudget), which lets only a few of them decode at once. So that the budget
// costs no thread its time, the threads first read the header of every large file (the buffer it
// needs); then, whenever the budget has room, a thread takes the largest such picture that fits,
// and otherwise the next picture in catalogue order. The buffered pictures thus run from the start,
// largest first, packed into the budget, beside the others, instead of waiting in line or
// gathering at the end. A small file holds a small picture: should it need a buffer while the
// budget is full, it is put in line with the others. A thread waits for the budget only once
// nothing else is left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "catalogue_scan.h"
#include "platform/thread.h"
#include "platform/worker_threads.h"

class SignaturePool {
 public:
  // Files smaller than this are taken in catalogue order without their header read first.
  static constexpr int64_t kLargeFileBytes = int64_t{512} << 10;

  // Starts `workers` threads on the `count` entries from `first`.
  SignaturePool(TilePictures::iterator first, int32_t count, int workers);
  // Stops handing out entries and waits for the threads.
  ~SignaturePool();
  SignaturePool(const SignaturePool&) = delete;
  SignaturePool& operator=(const SignaturePool&) = delete;

  // Waits until entry `index` (counted from `first`) has its signature, or raises the error that
  // computing it raised. After an error no entry after it is started.
  void WaitFor(int32_t index);
  // True when entry `index` already has its signature (no wait).
  bool Done(int32_t index);

  // The threads started: one per worker, never more than there are entries.
  int Threads() const { return threads_.Count(); }

 private:
  enum class State : uint8_t { Pending, Done, Failed };
  using Lock = std::unique_lock<std::mutex>;

  void Work();
  void ReadHeaders(Lock& lock);
  // The next entry to compute, and whether it may be put back for want of the budget (else its
  // decode waits for it); false when there is none.
  bool Next(int32_t* index, bool* mayPutBack);

  TilePictures::iterator first_;
  int32_t count_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t awaited_ = -1;  // the entry a caller waits for: only its end wakes the caller
  bool stop_ = false;
  int32_t failed_;  // the first entry that failed (count_ while none has)

  int32_t nextHeader_ = 0;   // headers are read first, by every thread
  int32_t headersRead_ = 0;
  std::vector<int64_t> buffers_;       // each entry's whole-picture buffer, 0 for none
  int32_t next_ = 0;                   // the next entry in catalogue order (those of no buffer)
  std::vector<int32_t> buffered_;      // entries of a buffer not yet started, largest last

  std::vector<State> states_;
  std::vector<std::exception_ptr> errors_;
  // When each thread found nothing left, and when the last entry was done: the tail's wait.
  std::vector<std::chrono::steady_clock::time_point> exits_;
  std::chrono::steady_clock::time_point lastDone_{};
  WorkerThreads threads_;
};
