// What tile files are on every system: the temporary name they are written under.
#include "platform/replacing_file.h"

#include <chrono>
#include <cstdio>

#include "platform/path.h"

std::string TemporaryName(const std::string& path, uint64_t bits) {
  const size_t slash = path.find_last_of(std::string{'/', kPathSeparator});
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(bits));
  return path.substr(0, nameStart) + "." + path.substr(nameStart) + suffix;
}

uint64_t FallbackBits(int attempt) {
  const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return now ^ (static_cast<uint64_t>(attempt + 1) * 0x9E3779B97F4A7C15u);
}
