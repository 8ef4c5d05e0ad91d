#include "platform/wait_meter.h"

void WaitMeter::Add(Wait kind, std::chrono::steady_clock::duration time) {
  nanoseconds_[static_cast<int>(kind)].fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(time).count(),
                                                 std::memory_order_relaxed);
}

Waits WaitMeter::Totals() const {
  Waits waits;
  for (int i = 0; i < kWaitKinds; ++i) waits.Seconds[i] = double(nanoseconds_[i].load(std::memory_order_relaxed)) / 1e9;
  return waits;
}

void WaitMeter::Reset() {
  for (std::atomic<int64_t>& n : nanoseconds_) n.store(0, std::memory_order_relaxed);
}
