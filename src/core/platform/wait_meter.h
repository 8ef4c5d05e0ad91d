// Where worker threads wait, added up, for varnelle-bench to print: a shortfall against a plain
// loop then says where it comes from. A meter is handed to what it measures (a pool, a decode, a
// worker); where none is, nothing is counted. Counting costs a clock reading or two at each wait,
// never a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

enum class Wait {
  Memory,      // for a share of the budget of whole-picture decode buffers
  UiThread,    // in RunOnUiThread, for the UI thread to run a call
  Work,        // with nothing to do: the tail of a pool, a pipeline's bound ahead of its writer
  FileSystem,  // opening and reading picture files
};
inline constexpr int kWaitKinds = 4;

// The seconds waited of each kind, every thread together.
struct Waits {
  double Seconds[kWaitKinds] = {};
};

class WaitMeter {
 public:
  void Add(Wait kind, std::chrono::steady_clock::duration time);
  // Since the meter was made or last reset.
  Waits Totals() const;
  void Reset();

 private:
  std::atomic<int64_t> nanoseconds_[kWaitKinds] = {};  // measurement only: relaxed
};

// Adds the time from its making to its end to `meter`, if there is one.
class WaitTimer {
 public:
  WaitTimer(WaitMeter* meter, Wait kind)
      : meter_(meter),
        kind_(kind),
        start_(meter ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) {}
  ~WaitTimer() {
    if (meter_) meter_->Add(kind_, std::chrono::steady_clock::now() - start_);
  }
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;

 private:
  WaitMeter* meter_;
  Wait kind_;
  std::chrono::steady_clock::time_point start_;
};
