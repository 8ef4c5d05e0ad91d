// Computes the signatures of a run of catalogue entries on several threads at once, one picture
// per thread, each into its own record, while the caller takes the results in catalogue order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "catalogue_scan.h"
#include "platform/thread.h"

class SignaturePool {
 public:
  // Starts `workers` threads on the `count` entries from `first`, taken in catalogue order.
  SignaturePool(TilePictures::iterator first, int32_t count, int workers);
  // Stops handing out entries and waits for the threads.
  ~SignaturePool();
  SignaturePool(const SignaturePool&) = delete;
  SignaturePool& operator=(const SignaturePool&) = delete;

  // Waits until entry `index` (counted from `first`) has its signature, or raises the error that
  // computing it raised. After an error no further entry is started.
  void WaitFor(int32_t index);
  // True when entry `index` already has its signature (no wait).
  bool Done(int32_t index);

  // The threads started: one per worker, never more than there are entries.
  int Threads() const { return static_cast<int>(threads_.size()); }

 private:
  enum class State : uint8_t { Pending, Done, Failed };
  void Work();

  TilePictures::iterator first_;
  int32_t count_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t next_ = 0;
  int32_t awaited_ = -1;  // the entry a caller waits for: only its end wakes the caller
  bool stop_ = false;
  std::vector<State> states_;
  std::vector<std::exception_ptr> errors_;
  std::vector<std::thread> threads_;
};
