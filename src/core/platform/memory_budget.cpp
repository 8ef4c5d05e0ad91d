#include "platform/memory_budget.h"

#include <algorithm>

#include "platform/system/process.h"

void MemoryBudget::Take(int64_t bytes) {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = nextTicket_++;
  const auto fits = [&] { return ticket == serving_ && (taken_ == 0 || taken_ + bytes <= bytes_); };
  released_.wait(lock, fits);
  ++serving_;
  taken_ += bytes;
  released_.notify_all();  // the next in line may fit as well
}

bool MemoryBudget::Fits(int64_t bytes) const {
  std::lock_guard lock(mutex_);
  return nextTicket_ == serving_ && (taken_ == 0 || taken_ + bytes <= bytes_);
}

bool MemoryBudget::TryTake(int64_t bytes) {
  std::lock_guard lock(mutex_);
  if (nextTicket_ != serving_ || (taken_ != 0 && taken_ + bytes > bytes_)) return false;
  taken_ += bytes;
  return true;
}

void MemoryBudget::Give(int64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    taken_ -= bytes;
  }
  released_.notify_all();
}

int64_t MemoryBudget::Taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

int MemoryBudget::Waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(nextTicket_ - serving_);
}

int64_t JpegBufferBudget() {
  static const int64_t bytes = [] {
    const int64_t wanted = std::max(kJpegBufferBudgetLeast, kJpegBufferPerProcessor * UsableProcessors());
    const int64_t eighth = PhysicalMemoryBytes() / 8;
    return eighth > 0 ? std::max(kJpegBufferBudgetLeast, std::min(wanted, eighth)) : kJpegBufferBudgetLeast;
  }();
  return bytes;
}

MemoryBudget& DecodeBufferBudget() {
  static MemoryBudget budget(JpegBufferBudget());  // shared by every decode of the process
  return budget;
}
