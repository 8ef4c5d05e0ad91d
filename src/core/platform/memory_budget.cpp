#include "platform/memory_budget.h"

void MemoryBudget::Take(int64_t bytes) {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return taken_ == 0 || taken_ + bytes <= bytes_; });
  taken_ += bytes;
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
