#include "platform/memory_budget.h"

void MemoryBudget::Take(int64_t bytes) {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = nextTicket_++;
  released_.wait(lock, [&] { return ticket == serving_ && (taken_ == 0 || taken_ + bytes <= bytes_); });
  ++serving_;
  taken_ += bytes;
  released_.notify_all();  // the next in line may fit as well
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
