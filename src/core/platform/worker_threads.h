// The threads of a pool: each runs the pool's body once, and all are joined before the pool goes.
// A system that gives fewer threads than asked for (a process limit, a container's) gets its work
// done on those it gives: only where it gives none does the pool fail, with EThread.
#pragma once

#include <functional>
#include <thread>
#include <vector>

class WorkerThreads {
 public:
  WorkerThreads() = default;
  // Joins the threads: the pool tells them to stop first.
  ~WorkerThreads() { Join(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts up to `count` (at least 1) more threads, each running `body`. Raises EThread
  // ("スレッド作成エラー：<reason>") when not even one can be made.
  void Start(int count, const std::function<void()>& body);

  // Waits for every thread's end.
  void Join();
  // The threads started.
  int Count() const { return static_cast<int>(threads_.size()); }

  // Tests only: at most `count` threads made by MakeThread are alive at once from now on, the pools'
  // and the workers' (TThread) alike, as under a process limit; -1: no limit.
  static void LimitForTesting(int count);

 private:
  std::vector<std::thread> threads_;
};

// Makes a thread running `body`, as std::thread does (raising std::system_error where the system
// gives none), within the limit that tests may set (WorkerThreads::LimitForTesting).
std::thread MakeThread(std::function<void()> body);
