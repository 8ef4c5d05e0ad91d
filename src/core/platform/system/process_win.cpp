// Process settings and memory figures on Windows.
#include "platform/system/process.h"

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/system/windows_text.h"

void SetUpProcess() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> CommandLineArguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide && i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
  if (wide) LocalFree(wide);
  return arguments;
}

namespace {

size_t WorkingSet() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.WorkingSetSize : 0;
}

}  // namespace

// Windows' own peak (PeakWorkingSetSize) cannot be reset, so a thread samples the working set
// every millisecond and keeps the highest since the last reset.
struct PeakMemoryMeter::Sampler {
  std::atomic<size_t> peak{0};
  std::mutex mutex;
  std::condition_variable stop;
  bool stopping = false;  // guarded by mutex
  std::thread thread{[this] {
    std::unique_lock lock(mutex);
    while (!stop.wait_for(lock, std::chrono::milliseconds(1), [this] { return stopping; })) {
      size_t seen = WorkingSet(), was = peak.load();
      while (seen > was && !peak.compare_exchange_weak(was, seen)) {
      }
    }
  }};

  ~Sampler() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    stop.notify_all();
    thread.join();
  }
};

int UsableProcessors() {
  // A process of several processor groups (Windows 11 on more than 64 processors) runs on all of
  // them; one group's mask tells its own processors.
  USHORT groups = 0;
  if (!GetProcessGroupAffinity(GetCurrentProcess(), &groups, nullptr) && GetLastError() == ERROR_INSUFFICIENT_BUFFER &&
      groups > 1)
    return static_cast<int>(std::max(1ul, static_cast<unsigned long>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS))));
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    int count = 0;
    for (DWORD_PTR mask = process; mask; mask &= mask - 1) ++count;
    return count;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? static_cast<int64_t>(status.ullTotalPhys) : 0;
}

int64_t MemoryLimitBytes() { return PhysicalMemoryBytes(); }

PeakMemoryMeter::PeakMemoryMeter() : sampler_(std::make_unique<Sampler>()) { Reset(); }
PeakMemoryMeter::~PeakMemoryMeter() = default;

void PeakMemoryMeter::Reset() {
  _heapmin();
  sampler_->peak = WorkingSet();
}

double PeakMemoryMeter::PeakMegabytes() const {
  return static_cast<double>(std::max(sampler_->peak.load(), WorkingSet())) / (1024.0 * 1024.0);
}
