#include "platform/thread.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <deque>
#include <system_error>

#include "platform/exceptions.h"
#include "platform/system/process.h"
#include "platform/wait_meter.h"
#include "platform/work_pool.h"

namespace {

struct PendingCall {
  const std::function<void()>* call;
  std::exception_ptr error;
  bool done = false;
};

// The queue of calls waiting for the UI thread, shared by all workers.
struct UiQueue {
  std::mutex mutex;
  std::condition_variable changed;  // a call was queued, a call has run, or a thread finished
  std::deque<PendingCall*> calls;
};

UiQueue& Queue() {
  static UiQueue queue;
  return queue;
}

bool OnUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

namespace {
std::atomic<int64_t> longestCallNs{0};  // read by the benchmark, written by the UI thread
}  // namespace

double LongestUiThreadCall() { return double(longestCallNs.load()) / 1e6; }
void ResetLongestUiThreadCall() { longestCallNs = 0; }
int DefaultWorkerCount() { return UsableProcessors(); }

void ServeUiThreadCalls() {
  UiQueue& q = Queue();
  std::unique_lock lock(q.mutex);
  while (!q.calls.empty()) {
    PendingCall* pending = q.calls.front();
    q.calls.pop_front();
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    try {
      (*pending->call)();
    } catch (...) {
      pending->error = std::current_exception();
    }
    const int64_t spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    if (spent > longestCallNs.load()) longestCallNs = spent;
    lock.lock();
    pending->done = true;
    q.changed.notify_all();
  }
}

TThread::TThread(bool createSuspended) {
  started_ = !createSuspended;
  runBody_ = started_;
  try {
    thread_ = MakeThread([this] { Body(); });
  } catch (const std::system_error& e) {
    throw EThread(std::string("スレッド作成エラー：") + e.what());
  }
}

TThread::~TThread() { WaitFor(); }

void TThread::Start() {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  // Whether the body runs is settled here: a terminate request after the start changes nothing.
  runBody_ = !terminated_;
  wake_.notify_all();
}

std::exception_ptr TThread::FatalException() const { return fatal_; }

void TThread::Body() {
  {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return started_; });
  }
  if (runBody_) {
    try {
      Execute();
    } catch (...) {
      fatal_ = std::current_exception();
    }
  }
  UiQueue& q = Queue();
  std::lock_guard lock(q.mutex);
  finished_ = true;
  q.changed.notify_all();
}

void TThread::RunOnUiThread(const std::function<void()>& call) {
  if (OnUiThread() || !QCoreApplication::instance()) {
    call();
    return;
  }
  PendingCall pending{&call, nullptr, false};
  UiQueue& q = Queue();
  {
    std::lock_guard lock(q.mutex);
    q.calls.push_back(&pending);
    q.changed.notify_all();
  }
  QMetaObject::invokeMethod(QCoreApplication::instance(), &ServeUiThreadCalls, Qt::QueuedConnection);
  {
    const WaitTimer timer(Meter, Wait::UiThread);
    std::unique_lock lock(q.mutex);
    q.changed.wait(lock, [&pending] { return pending.done; });
  }
  if (pending.error) std::rethrow_exception(pending.error);
}

void TThread::WaitFor(const std::function<void()>& whileWaiting) {
  if (!thread_.joinable()) return;
  if (!finished_) {
    Terminate();
    Start();
    UiQueue& q = Queue();
    auto next = std::chrono::steady_clock::now() + kRepaintInterval;
    for (;;) {
      ServeUiThreadCalls();
      if (whileWaiting && std::chrono::steady_clock::now() >= next) {
        whileWaiting();
        next = std::chrono::steady_clock::now() + kRepaintInterval;
      }
      std::unique_lock lock(q.mutex);
      const auto ready = [this, &q] { return finished_ || !q.calls.empty(); };
      if (whileWaiting)
        q.changed.wait_until(lock, next, ready);
      else
        q.changed.wait(lock, ready);
      if (finished_) break;
    }
  }
  thread_.join();
}
