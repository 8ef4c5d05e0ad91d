// Worker threads that reach the UI thread only through RunOnUiThread.
//
// RunOnUiThread queues a call, wakes the UI thread with a posted Qt event (served by the main
// event loop and by every modal loop alike) and blocks the worker until the call has run; an
// exception from the call is raised again in the worker. A worker being destroyed on the UI
// thread is waited for while the UI thread keeps running queued calls, so it cannot deadlock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class WaitMeter;

class TThread {
 public:
  // Makes the thread; nothing runs before Start. Raises EThread when it cannot be made.
  explicit TThread(bool createSuspended = true);
  // Waits for the end of the thread as WaitFor does.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Runs Execute once on the thread (not at all if a terminate request came first).
  void Start();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Finished() const { return finished_; }
  // The exception that ended Execute, if any.
  std::exception_ptr FatalException() const;

  // What counts the worker's waits (for the UI thread, and those of the work it hands on), where
  // it is measured (varnelle-bench); none in the window. Set before Start.
  WaitMeter* Meter = nullptr;

  // If the thread has not finished: requests termination, starts it if still suspended, and
  // waits for its end while serving the UI-thread calls of every worker. A derived destructor
  // calls this first, so that Execute never runs on a half-destroyed object.
  // The UI thread may also call it to wait without destroying the worker; `whileWaiting`, if
  // given, then runs on the UI thread about every kRepaintInterval of the wait (the window
  // repaints itself with it, so that a long wait leaves no stale or blank window; no event is
  // processed).
  void WaitFor(const std::function<void()>& whileWaiting = {});

 protected:
  virtual void Execute() = 0;

  // From the worker: runs `call` on the UI thread and waits for it; its exception comes back
  // here. From the UI thread: runs it at once.
  void RunOnUiThread(const std::function<void()>& call);
  template <class Worker>
  void RunOnUiThread(void (Worker::*method)()) {
    RunOnUiThread([this, method] { (static_cast<Worker*>(this)->*method)(); });
  }


 private:
  void Body();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;  // guarded by mutex_
  bool runBody_ = false;  // guarded by mutex_ until the start, then read by the thread alone
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::exception_ptr fatal_;
};

// The least time a worker leaves between two calls whose work it gathers for the UI thread (the
// progress of many small pictures, the cells of many small tiles): a round trip to the UI thread
// costs this kind of machine about 0.13 ms, more than a small picture's decode, and each wake-up
// takes a core from the decoding for a while. One call a frame of a 60 Hz screen is all an eye
// can follow.
inline constexpr std::chrono::milliseconds kUiCallInterval{16};

// How long the window gathers changes before it repaints: 25 paints a second, for the picture
// controls, the progress bar and the window waiting for a worker alike.
inline constexpr std::chrono::milliseconds kRepaintInterval{40};

// Runs, on the UI thread, every call that workers have queued, oldest first.
void ServeUiThreadCalls();

// The longest time, in milliseconds, that one queued call has taken on the UI thread since the
// last reset: what a worker's calls cost the window's responsiveness.
double LongestUiThreadCall();
void ResetLongestUiThreadCall();

// One worker thread per processor the process may use (UsableProcessors).
int DefaultWorkerCount();
