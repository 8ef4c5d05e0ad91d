#include "platform/memory_budget.h"

#include "platform/wait_meter.h"

void MemoryBudget::Take(int64_t bytes) {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = nextTicket_++;
  const auto fits = [&] { return ticket == serving_ && (taken_ == 0 || taken_ + bytes <= bytes_); };
  if (!fits()) {
    WaitTimer timer(Wait::Memory);
    released_.wait(lock, fits);
  }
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
