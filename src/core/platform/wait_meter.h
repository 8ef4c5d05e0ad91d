// Where the program's worker threads wait, added up over the whole process, for varnelle-bench to
// print: a shortfall against a plain loop then says where it comes from. Counting costs a clock
// reading or two at each wait, never a lock.
#pragma once

#include <chrono>

enum class Wait {
  Memory,      // for a share of the budget of whole-picture decode buffers
  UiThread,    // in RunOnUiThread, for the UI thread to run a call
  Work,        // with nothing to do: the tail of a pool, a pipeline's bound ahead of its writer
  FileSystem,  // opening and reading picture files
};
inline constexpr int kWaitKinds = 4;

void AddWait(Wait kind, std::chrono::steady_clock::duration time);

// The seconds waited of each kind since the last reset, every thread together.
struct Waits {
  double Seconds[kWaitKinds] = {};
};
Waits TakeWaits();
void ResetWaits();

// Adds the time from its making to its end.
class WaitTimer {
 public:
  explicit WaitTimer(Wait kind) : kind_(kind), start_(std::chrono::steady_clock::now()) {}
  ~WaitTimer() { AddWait(kind_, std::chrono::steady_clock::now() - start_); }
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;

 private:
  Wait kind_;
  std::chrono::steady_clock::time_point start_;
};
