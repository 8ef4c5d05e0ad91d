#include "platform/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "platform/exceptions.h"

namespace {
std::atomic<int> testLimit{-1};
}  // namespace

void WorkerThreads::LimitForTesting(int count) { testLimit = count; }

void WorkerThreads::Start(int count, const std::function<void()>& body) {
  const int wanted = std::max(1, count);
  threads_.reserve(threads_.size() + static_cast<size_t>(wanted));
  const size_t before = threads_.size();
  std::string reason;
  for (int i = 0; i < wanted; ++i) {
    try {
      if (const int limit = testLimit; limit >= 0 && i >= limit)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      threads_.emplace_back(body);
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
