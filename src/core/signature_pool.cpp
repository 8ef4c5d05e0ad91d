#include "signature_pool.h"

#include <algorithm>

SignaturePool::SignaturePool(TilePictures::iterator first, int32_t count, int workers)
    : first_(first), count_(count), states_(static_cast<size_t>(count), State::Pending),
      errors_(static_cast<size_t>(count)) {
  const int threads = std::clamp(workers, 1, std::max(1, static_cast<int>(count)));
  for (int i = 0; i < threads && count > 0; ++i) threads_.emplace_back([this] { Work(); });
}

SignaturePool::~SignaturePool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  for (std::thread& t : threads_) t.join();
}

void SignaturePool::Work() {
  for (;;) {
    int32_t index;
    {
      std::lock_guard lock(mutex_);
      if (stop_ || next_ >= count_) return;
      index = next_++;
    }
    std::exception_ptr error;
    try {
      ComputeSignature(*(first_ + index));
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    const auto i = static_cast<size_t>(index);
    states_[i] = error ? State::Failed : State::Done;
    errors_[i] = error;
    if (error) stop_ = true;  // nothing after a failing picture is used
    if (index == awaited_ || error) changed_.notify_all();
  }
}

void SignaturePool::WaitFor(int32_t index) {
  const auto i = static_cast<size_t>(index);
  std::unique_lock lock(mutex_);
  awaited_ = index;
  changed_.wait(lock, [this, i] { return states_[i] != State::Pending; });
  if (states_[i] == State::Failed) std::rethrow_exception(errors_[i]);
}

bool SignaturePool::Done(int32_t index) {
  std::lock_guard lock(mutex_);
  return states_[static_cast<size_t>(index)] == State::Done;
}
