// Computes the signatures of a run of catalogue entries on several threads at once, one picture
// per thread, each into its own record, while the caller takes the results in catalogue order.
//
// The pictures that need a whole-picture buffer (progressive and multi-scan files) share a budget
// of memory (JpegBufferBudget), which lets only a few of them decode at once. So that the budget
// costs no thread its time, the threads first read the header of every large file (the buffer it
// needs), a batch of entries at a time, each thread going on to the decodes as soon as no header
// is left to read; whenever the budget has room, a thread takes the largest buffered picture known
// that fits, and otherwise the next picture in catalogue order. The buffered pictures thus run from
// the start, largest first, packed into the budget, beside the others, instead of waiting in line
// or gathering at the end. A small file holds a small picture: should it need a buffer while the
// budget is full, it is put in line with the others. A thread waits for the budget only once
// nothing else is left.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <vector>

#include "catalogue/catalogue_scan.h"
#include "platform/work_pool.h"

class WaitMeter;

class SignaturePool {
 public:
  // Files smaller than this are taken in catalogue order without their header read first.
  static constexpr int64_t kLargeFileBytes = int64_t{512} << 10;

  // Starts `workers` threads on the `count` entries from `first`. `meter`, if given, counts the
  // threads' waits: for work, for the buffer budget, for the file system.
  SignaturePool(TilePictures::iterator first, int32_t count, int workers, WaitMeter* meter = nullptr);
  // Stops handing out entries and waits for the threads.
  ~SignaturePool();
  SignaturePool(const SignaturePool&) = delete;
  SignaturePool& operator=(const SignaturePool&) = delete;

  // Waits until entry `index` (counted from `first`) has its signature, or raises the error that
  // computing it raised. After an error no entry after it is started.
  void WaitFor(int32_t index);
  // True when entry `index` already has its signature (no wait).
  bool Done(int32_t index);
  // Waits until `deadline`, or until every entry that will be computed has ended (with its
  // signature, or the first failure), whichever comes first.
  void WaitForAllUntil(std::chrono::steady_clock::time_point deadline);

  // The threads started: one per worker, never more than there are entries.
  int Threads() const { return pool_.Threads(); }

  // The entries in the order their decodes were started (a put back one as often as it was), for
  // the tests of the packing.
  std::vector<int32_t> StartedForTesting();

 private:
  enum class State : uint8_t { Pending, Done, Failed };
  using Lock = WorkPool::Lock;

  // Under the pool's lock: the next headers to read, or the next entry to compute.
  WorkPool::Work Next(bool* finished);
  void ReadHeaders(Lock& lock, int32_t first, int32_t last);
  void Compute(Lock& lock, int32_t index, bool mayPutBack);
  // The next entry to compute, and whether it may be put back for want of the budget (else its
  // decode waits for it); false when there is none.
  bool NextEntry(int32_t* index, bool* mayPutBack);
  // Entry `index`, of a buffer of `bytes`, in line with the buffered entries.
  void PutInLine(int32_t index, int64_t bytes);

  TilePictures::iterator first_;
  int32_t count_;
  WaitMeter* meter_;

  // Guarded by the pool's lock.
  int32_t failed_;                 // the first entry that failed (count_ while none has)
  int32_t nextHeader_ = 0;         // headers are read first, a batch at a time
  std::vector<uint8_t> taken_;     // each entry: handed out to be computed
  std::vector<int64_t> buffers_;   // each entry's whole-picture buffer, 0 for none
  int32_t next_ = 0;               // the next entry in catalogue order (those of no buffer)
  std::vector<int32_t> buffered_;  // entries of a buffer not yet started, largest last
  int inFlight_ = 0;               // entries being computed, or their headers read
  int32_t ended_ = 0;              // entries computed (or failed)
  int32_t awaited_ = -1;           // the entry WaitFor waits for: only its end wakes it
  std::vector<State> states_;
  std::vector<std::exception_ptr> errors_;
  std::vector<int32_t> started_;
  WorkPool pool_;  // last: its threads go first
};
