// Process-wide settings that the program and varnelle-bench make first thing, and the process's
// memory as the benchmark measures it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// POSIX:
// - SIGXFSZ is ignored: a write past the user's file size limit then fails with EFBIG and is
//   reported like any other write error, instead of killing the process mid-write.
// - Allocations of 1 MiB and more always get their own mapping, returned to the system when
//   freed. glibc's default raises that threshold after each large free, up to 32 MiB, so the
//   whole-picture buffers of progressive files stayed in each thread's heap after their decode:
//   the peak of a signature run with two threads was 346 MB against 199 MB with this setting.
// Windows:
// - The system shows no error box of its own for a drive without a medium: the program reports
//   the failed call like any other. (Large blocks go back to the system when freed by default.)
// - Standard output and standard error carry the program's bytes as they are, UTF-8 and "\n" (no
//   "\r" added) to a pipe or a file; a console is told to read UTF-8, and is written in UTF-16
//   where the program writes through console.h.
void SetUpProcess();

// The command line's arguments after the program's name, as paths: on POSIX argv's own bytes; on
// Windows the wide command line in UTF-8 (argv holds the local code page, which cannot hold most
// names).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The processors this process may run on: its CPU affinity (POSIX: sched_getaffinity; Windows: the
// process's affinity mask, or every processor where the process spans several processor groups);
// at least 1. A process confined to 8 of 15 cores (taskset, a container's cpuset) gets 8.
int UsableProcessors();

// The machine's physical memory in bytes (POSIX: _SC_PHYS_PAGES; Windows: GlobalMemoryStatusEx);
// 0 where the system does not say.
int64_t PhysicalMemoryBytes();

// The memory the process can have, in bytes: the machine's physical memory, or less where the
// process is held to less (POSIX: its address-space and data limits, as prlimit sets them);
// 0 where the system says nothing.
int64_t MemoryLimitBytes();

// The most memory the process has held resident since the meter was made or last reset, in
// megabytes. A reset first gives back to the system what the allocator keeps.
class PeakMemoryMeter {
 public:
  PeakMemoryMeter();
  ~PeakMemoryMeter();
  PeakMemoryMeter(const PeakMemoryMeter&) = delete;
  PeakMemoryMeter& operator=(const PeakMemoryMeter&) = delete;

  void Reset();
  double PeakMegabytes() const;

 private:
  struct Sampler;  // where the system keeps no resettable peak, a thread that samples it
  std::unique_ptr<Sampler> sampler_;
};
