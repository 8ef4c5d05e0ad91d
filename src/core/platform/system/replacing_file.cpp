// What tile files are on every system: the temporary name they are written under, and the clean-up
// of what a killed process left.
#include "platform/system/replacing_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/exceptions.h"
#include "platform/system/directory.h"
#include "platform/system/path.h"

namespace {

constexpr size_t kTemporaryMarks = 1 + 1 + 16 + 4;  // ".", then ".<16 hex digits>.tmp"

size_t NameStart(const std::string& path) {
  const size_t slash = path.find_last_of(std::string{'/', kPathSeparator});
  return slash == std::string::npos ? 0 : slash + 1;
}

// FNV-1a: a short, stable fingerprint of a name, the same on every processor.
uint32_t NameHash(const std::string& name) {
  uint32_t hash = 2166136261u;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

}  // namespace

std::string TemporaryStem(const std::string& name, size_t limit) {
  if (name.size() + kTemporaryMarks <= limit) return name;
  constexpr size_t kHash = 1 + 8;  // "~" and 8 hex digits
  size_t cut = limit > kTemporaryMarks + kHash ? limit - kTemporaryMarks - kHash : 1;
  while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not within a character
  char hash[16];
  std::snprintf(hash, sizeof hash, "~%08lx", static_cast<unsigned long>(NameHash(name)));
  return name.substr(0, cut) + hash;
}

std::string TemporaryName(const std::string& path, uint64_t bits) {
  const size_t nameStart = NameStart(path);
  const std::string directory = nameStart ? path.substr(0, nameStart) : std::string(".");
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(bits));
  return path.substr(0, nameStart) + "." + TemporaryStem(path.substr(nameStart), NameLimit(directory)) + suffix;
}

void WriteAndCommit(ReplacingFile& file, std::span<const uint8_t> bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.Stream()) != bytes.size())
    throw FileCreateError(file.Path(), errno);
  file.Commit(bytes);
}

void WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes) {
  ReplacingFile file(path);
  WriteAndCommit(file, bytes);
}

void ReplacingFile::RemoveLeftovers(const std::string& path) {
  const size_t nameStart = NameStart(path);
  std::string directory = nameStart ? path.substr(0, nameStart) : std::string(".");
  const bool root = directory.size() == 1 || (directory.size() == 3 && directory[1] == ':');  // "/", "C:\"
  if (nameStart && !root) directory.pop_back();  // the separator: the clean-up puts its own
  const std::string stem = TemporaryStem(path.substr(nameStart), NameLimit(directory));
  RemoveStaleTemporaryFiles(directory, [&stem](const std::string& found) { return found == stem; });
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
