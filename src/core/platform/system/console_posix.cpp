// A terminal program's text through POSIX calls: the bytes as they are.
#include <cstdio>

#include "platform/system/console.h"

void WriteOutput(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void WriteError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}
