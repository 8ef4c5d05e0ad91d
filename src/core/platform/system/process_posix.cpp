// Process settings and memory figures on Linux.
#include "platform/system/process.h"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

void SetUpProcess() {
  std::signal(SIGXFSZ, SIG_IGN);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) { return {argv + std::min(argc, 1), argv + argc}; }

// Linux keeps the peak itself (VmHWM), and /proc/self/clear_refs resets it to what is resident.
struct PeakMemoryMeter::Sampler {};

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && size > 0 ? int64_t{pages} * size : 0;
}

int64_t MemoryLimitBytes() {
  int64_t limit = PhysicalMemoryBytes();
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit bound {};
    if (getrlimit(resource, &bound) != 0 || bound.rlim_cur == RLIM_INFINITY) continue;
    const auto bytes = static_cast<int64_t>(std::min<rlim_t>(bound.rlim_cur, INT64_MAX));
    limit = limit > 0 ? std::min(limit, bytes) : bytes;
  }
  return limit;
}

PeakMemoryMeter::PeakMemoryMeter() { Reset(); }
PeakMemoryMeter::~PeakMemoryMeter() = default;

void PeakMemoryMeter::Reset() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

double PeakMemoryMeter::PeakMegabytes() const {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
