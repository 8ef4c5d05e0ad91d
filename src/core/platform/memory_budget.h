// A budget of bytes shared by threads: a thread takes its share before it allocates and gives it
// back after. Requests are served in the order they come: one that does not fit waits until
// others give theirs back, and later ones wait behind it; one that exceeds the whole budget is
// served once nothing else is taken. So no request waits forever.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class MemoryBudget {
 public:
  explicit MemoryBudget(int64_t bytes) : bytes_(bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  void Take(int64_t bytes);
  // Takes `bytes` only where Take would not wait (nobody in line, and they fit); true if it did.
  bool TryTake(int64_t bytes);
  void Give(int64_t bytes);
  int64_t Taken() const;
  int Waiting() const;  // requests not yet served
  // Whether TryTake(bytes) would succeed now.
  bool Fits(int64_t bytes) const;

  // A share held for the lifetime of the object.
  class Share {
   public:
    Share() = default;
    Share(MemoryBudget& budget, int64_t bytes) : budget_(&budget), bytes_(bytes) { budget.Take(bytes); }
    // A share only if it can be had at once; else an empty one (Held() false).
    static Share TryTake(MemoryBudget& budget, int64_t bytes) {
      Share share;
      if (budget.TryTake(bytes)) {
        share.budget_ = &budget;
        share.bytes_ = bytes;
      }
      return share;
    }
    bool Held() const { return budget_ != nullptr; }
    ~Share() { Release(); }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    Share(Share&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Share& operator=(Share&& other) noexcept {
      if (this != &other) {
        Release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
      }
      return *this;
    }

   private:
    void Release() {
      if (budget_) budget_->Give(bytes_);
      budget_ = nullptr;
    }
    MemoryBudget* budget_ = nullptr;
    int64_t bytes_ = 0;
  };

 private:
  const int64_t bytes_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  int64_t taken_ = 0;     // guarded by mutex_, as are the two tickets
  uint64_t nextTicket_ = 0;  // the next request's place in line
  uint64_t serving_ = 0;     // the place in line served next
};

// Progressive and multi-scan files need a buffer of the whole picture's coefficients while they
// decode (2 bytes a sample: 144 MB for a 24 MP 4:4:4 picture), the one part of a decode that
// grows with the picture. Decodes on all threads share one budget for those buffers; a decode
// that does not fit waits for others to finish (one alone may exceed it: none is refused for it).
// The budget is sized once, from the machine: kJpegBufferPerProcessor for each processor the
// process may use, at least kJpegBufferBudgetLeast (what 8 threads decoding photographs need:
// two or three 24 MP progressive files at once), at most an eighth of the machine's memory. With
// more threads, a fixed budget let too few such files decode at once: on 15 cores they were
// the last pictures still decoding, on one or two threads.
inline constexpr int64_t kJpegBufferBudgetLeast = int64_t{192} << 20;
inline constexpr int64_t kJpegBufferPerProcessor = int64_t{24} << 20;
// The shared budget, in bytes, and the budget itself.
int64_t JpegBufferBudget();
MemoryBudget& DecodeBufferBudget();
