#include "platform/wait_meter.h"

#include <atomic>
#include <cstdint>

namespace {

// Nanoseconds of each kind: measurement only, relaxed.
std::atomic<int64_t> waited[kWaitKinds];

}  // namespace

void AddWait(Wait kind, std::chrono::steady_clock::duration time) {
  waited[static_cast<int>(kind)].fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(time).count(),
                                           std::memory_order_relaxed);
}

Waits TakeWaits() {
  Waits waits;
  for (int i = 0; i < kWaitKinds; ++i) waits.Seconds[i] = double(waited[i].load(std::memory_order_relaxed)) / 1e9;
  return waits;
}

void ResetWaits() {
  for (std::atomic<int64_t>& w : waited) w.store(0, std::memory_order_relaxed);
}
