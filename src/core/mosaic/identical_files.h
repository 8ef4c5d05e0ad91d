// Files that hold the same bytes: a run's tiles of one pick are, and one decode serves them all.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

// Whether the files `a` and `b`, of one size, hold the same bytes: read side by side, a block at a
// time, never whole. Raises the error of a file that cannot be opened or read, naming it.
bool SameBytes(const std::string& a, const std::string& b);

// A fingerprint of the file `path`: its size and its first 64 KiB. Files of other fingerprints hold
// other bytes; those of one fingerprint most likely the same (SameBytes tells). Raises the error of
// a file that cannot be opened or read, naming it.
struct FileFingerprint {
  int64_t Size = 0;
  uint64_t Head = 0;
  bool operator==(const FileFingerprint&) const = default;
  auto operator<=>(const FileFingerprint&) const = default;
};
FileFingerprint Fingerprint(const std::string& path);

// For each of `paths`, the index of the first of them whose file holds the same bytes (its own
// where none before it does), found by size, then byte for byte, on `workers` threads. Raises the
// error of a file that cannot be opened or read, naming it.
std::vector<size_t> IdenticalFiles(const std::vector<std::string>& paths, int workers);
