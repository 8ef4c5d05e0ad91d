#include "platform/work_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "platform/wait_meter.h"

namespace {
std::atomic<int> limit{-1};  // the most threads alive at once that a test allows; -1: no limit
std::atomic<int> alive{0};   // threads made by MakeThread that have not ended
}  // namespace

void WorkPool::LimitForTesting(int count) { limit = count; }

std::thread MakeThread(std::function<void()> body) {
  // Counted as a process limit counts them: from its making to its end.
  for (int now = alive;;) {
    if (const int most = limit; most >= 0 && now >= most)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    if (alive.compare_exchange_weak(now, now + 1)) break;
  }
  struct Ended {
    ~Ended() { --alive; }
  };
  try {
    return std::thread([body = std::move(body)] {
      const Ended ended;
      body();
    });
  } catch (...) {
    --alive;
    throw;
  }
}

WorkPool::WorkPool(int threads, Next next, WaitMeter* meter, bool wakeWaitersEachPiece)
    : next_(std::move(next)), meter_(meter), wakeWaitersEachPiece_(wakeWaitersEachPiece) {
  threads_.reserve(static_cast<size_t>(std::max(0, threads)));
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.push_back(MakeThread([this] { Body(); }));
    } catch (const std::system_error&) {
      break;  // the work goes on those made, or on the threads that wait for it
    }
  }
}

WorkPool::~WorkPool() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
    Notify();
  }
  for (std::thread& thread : threads_) thread.join();
}

WorkPool::Step WorkPool::RunOne(Lock& lock) {
  if (stop_) return Step::Finished;
  try {
    bool finished = false;
    const Work work = next_(&finished);
    if (!work) return finished ? Step::Finished : Step::Nothing;
    work(lock);
  } catch (...) {
    if (!failure_) failure_ = std::current_exception();
    stop_ = true;
    waiters_.notify_all();
  }
  changed_.notify_all();
  if (wakeWaitersEachPiece_) waiters_.notify_all();
  return Step::Ran;
}

void WorkPool::Body() {
  Lock lock(mutex_);
  for (;;) {
    const Step step = RunOne(lock);
    if (step == Step::Finished) return;
    if (step == Step::Nothing) {
      WaitTimer timer(meter_, Wait::Work);  // nothing it may start: a stage's bound ahead, or its tail
      changed_.wait(lock);
    }
  }
}

void WorkPool::Wait(Lock& lock, const std::function<bool()>& ready) {
  while (!ready()) {
    if (failure_) std::rethrow_exception(failure_);
    if (threads_.empty() && RunOne(lock) == Step::Ran) continue;
    waiters_.wait(lock);
  }
  if (failure_) std::rethrow_exception(failure_);
}

void WorkPool::WaitUntil(Lock& lock, std::chrono::steady_clock::time_point deadline,
                         const std::function<bool()>& ready) {
  while (!ready() && std::chrono::steady_clock::now() < deadline) {
    if (failure_) std::rethrow_exception(failure_);
    if (threads_.empty() && RunOne(lock) == Step::Ran) continue;
    waiters_.wait_until(lock, deadline);
  }
  if (failure_) std::rethrow_exception(failure_);
}

void InParallel(int workers, size_t count, const std::function<void(size_t)>& work) {
  size_t next = 0, done = 0;
  std::exception_ptr error;
  WorkPool pool(static_cast<int>(std::min<size_t>(std::max(1, workers), std::max<size_t>(count, 1))),
                [&](bool* finished) -> WorkPool::Work {
                  if (error || next >= count) {
                    *finished = true;
                    return {};
                  }
                  return [&, i = next++](WorkPool::Lock& lock) {
                    std::exception_ptr failed;
                    WorkPool::Unlocked(lock, [&] {
                      try {
                        work(i);
                      } catch (...) {
                        failed = std::current_exception();
                      }
                    });
                    if (failed && !error) error = failed;
                    ++done;
                  };
                });
  WorkPool::Lock lock(pool.Mutex());
  pool.Wait(lock, [&] { return done == next && (error || next >= count); });
  if (error) std::rethrow_exception(error);
}
