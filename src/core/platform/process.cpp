#include "platform/process.h"

#include <malloc.h>

#include <csignal>

void SetUpProcess() {
  std::signal(SIGXFSZ, SIG_IGN);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}
