// What tile files are on every system: the temporary name they are written under, and the clean-up
// of what a killed process left.
#include "platform/system/replacing_file.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/system/directory.h"
#include "platform/exceptions.h"
#include "platform/system/path.h"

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

std::optional<std::string> FinalNameOf(const std::string& temporaryName) {
  constexpr size_t kSuffix = 1 + 16 + 4;  // ".<16 hex digits>.tmp"
  const std::string& n = temporaryName;
  if (n.size() < 1 + 1 + kSuffix || n[0] != '.' || n.compare(n.size() - 4, 4, ".tmp") != 0) return std::nullopt;
  const size_t dot = n.size() - kSuffix;
  if (n[dot] != '.') return std::nullopt;
  for (size_t i = dot + 1; i < dot + 17; ++i)
    if (!((n[i] >= '0' && n[i] <= '9') || (n[i] >= 'a' && n[i] <= 'f'))) return std::nullopt;
  return n.substr(1, dot - 1);
}

void RemoveStaleTemporaryFiles(const std::string& directory,
                               const std::function<bool(const std::string&)>& isFinalName) {
  std::vector<DirectoryEntry> entries;
  try {
    entries = ListDirectory(directory);
  } catch (const Exception&) {
    return;  // the run's first file says what is wrong with the directory
  }
  for (const DirectoryEntry& entry : entries) {
    const std::optional<std::string> finalName = FinalNameOf(entry.Name);
    if (!entry.IsDirectory && finalName && isFinalName(*finalName)) RemoveUnlessHeld(directory + kPathSeparator + entry.Name);
  }
}
