// One pool of threads under every stage that works in parallel: the signatures, a run's tiles,
// the mosaic's cells and its encoded stripes, the comparison of files. Each thread takes, under
// the pool's lock, the next piece of work the stage hands out (Next), does it with the lock
// released (Unlocked) and records what it made with the lock held again; the stage says only what
// its work is, in what order, and how far ahead it may run. The pool owns the threads, the stop
// and the join. (libvips's vips_threadpool_run is the model: an allocate step, a work step.)
//
// A system that gives fewer threads than asked for (a process limit) gets the work done on those
// it gives; one that gives none, on the threads that wait for results (Wait): nothing waits for
// ever for a thread that could not be made.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WaitMeter;

class WorkPool {
 public:
  using Lock = std::unique_lock<std::mutex>;
  // A piece of work, run with the pool's lock held: it releases the lock around what it does
  // (Unlocked) and records its result with the lock held. It must not raise: a stage keeps the
  // errors of its work with the work's result. (One that raises all the same stops the pool, and
  // the error comes out of the next Wait.)
  using Work = std::function<void(Lock&)>;
  // With the lock held: the next piece of work to start now, or none (an empty Work) while there
  // is none yet: the thread then waits for Notify. `finished` set true: there will be none.
  using Next = std::function<Work(bool* finished)>;

  // Starts up to `threads` threads on `next` (none: the work is done by those that Wait). `meter`,
  // if given, counts the threads' time with nothing to start (Wait::Work). Those that Wait are
  // woken after every piece of work, unless the stage says when (NotifyWaiters) with
  // `wakeWaitersEachPiece` false: a reader of 20,000 small pictures woken 20,000 times cost a
  // thread of its own a tenth of its time.
  WorkPool(int threads, Next next, WaitMeter* meter = nullptr, bool wakeWaitersEachPiece = true);
  // Stops handing out work, and waits for the threads.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // The stage's lock: it guards the stage's own state too.
  std::mutex& Mutex() { return mutex_; }
  // With the lock held: what the threads wait for may have changed (more work, a result, a stop).
  void Notify() {
    changed_.notify_all();
    waiters_.notify_all();
  }
  // With the lock held: what those that Wait wait for may have changed.
  void NotifyWaiters() { waiters_.notify_all(); }
  // With the lock held: waits until `ready()`; where the pool has no thread, does the work itself
  // meanwhile. Raises what a piece of work raised.
  void Wait(Lock& lock, const std::function<bool()>& ready);
  // Wait, but no longer than until `deadline`.
  void WaitUntil(Lock& lock, std::chrono::steady_clock::time_point deadline, const std::function<bool()>& ready);
  // The threads started.
  int Threads() const { return static_cast<int>(threads_.size()); }

  // Runs `work(lock)`'s body without the lock: `f` is called unlocked, the lock taken again after
  // it (also when it raises).
  template <class F>
  static auto Unlocked(Lock& lock, F&& f) {
    struct Relock {
      Lock& lock;
      ~Relock() { lock.lock(); }
    };
    lock.unlock();
    const Relock relock{lock};
    return f();
  }

  // Tests only: at most `count` threads made by MakeThread are alive at once from now on, the
  // pools' and the workers' (TThread) alike, as under a process limit; -1: no limit.
  static void LimitForTesting(int count);

 private:
  enum class Step { Ran, Nothing, Finished };
  void Body();
  // Runs one piece of work from `next_`, with the lock held.
  Step RunOne(Lock& lock);

  Next next_;
  WaitMeter* meter_;
  bool wakeWaitersEachPiece_;
  std::mutex mutex_;
  std::condition_variable changed_;  // the threads wait on it
  std::condition_variable waiters_;  // those that Wait
  bool stop_ = false;
  std::exception_ptr failure_;  // what a piece of work raised
  std::vector<std::thread> threads_;
};

// `work(i)` for every i below `count` on up to `workers` threads; the first error raised is raised
// again once the threads have stopped (no i after it is started).
void InParallel(int workers, size_t count, const std::function<void(size_t)>& work);

// Makes a thread running `body`, as std::thread does (raising std::system_error where the system
// gives none), within the limit that tests may set (WorkPool::LimitForTesting).
std::thread MakeThread(std::function<void()> body);
