#include "platform/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "platform/exceptions.h"

namespace {
std::atomic<int> limit{-1};  // the most threads alive at once that a test allows; -1: no limit
std::atomic<int> alive{0};   // threads made by MakeThread that have not ended
}  // namespace

void WorkerThreads::LimitForTesting(int count) { limit = count; }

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

void WorkerThreads::Start(int count, const std::function<void()>& body) {
  const int wanted = std::max(1, count);
  threads_.reserve(threads_.size() + static_cast<size_t>(wanted));
  const size_t before = threads_.size();
  std::string reason;
  for (int i = 0; i < wanted; ++i) {
    try {
      threads_.push_back(MakeThread(body));
    } catch (const std::system_error& e) {
      reason = e.code().message();
      break;
    }
  }
  if (threads_.size() == before) throw EThread("スレッド作成エラー：" + reason);
}

void WorkerThreads::Join() {
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}
