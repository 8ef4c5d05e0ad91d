// Process-wide settings that the program and varnelle-bench make first thing.
#pragma once

// - SIGXFSZ is ignored: a write past the user's file size limit then fails with EFBIG and is
//   reported like any other write error, instead of killing the process mid-write.
// - Allocations of 1 MiB and more always get their own mapping, returned to the system when
//   freed. glibc's default raises that threshold after each large free, up to 32 MiB, so the
//   whole-picture buffers of progressive files stayed in each thread's heap after their decode:
//   the peak of a signature run with two threads was 346 MB against 199 MB with this setting.
void SetUpProcess();
