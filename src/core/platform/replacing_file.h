// A file written beside its final name and renamed over it only once complete: a failed write
// leaves no partial file, an earlier file of that name stays intact until the rename, and an
// existing link of that name is replaced rather than followed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class ReplacingFile {
 public:
  // Creates the temporary file in the directory of `path`. Raises EFCreateError.
  explicit ReplacingFile(std::string path);
  ~ReplacingFile();  // discards the temporary file unless Commit succeeded
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  FILE* Stream() const { return stream_; }
  // Flushes and closes the temporary file and renames it to the final name. Raises EFCreateError.
  void Commit();

 private:
  std::string path_;
  std::string temporary_;
  FILE* stream_ = nullptr;
  bool committed_ = false;
};

// The name a file is written under before it is renamed to `path`: ".<name>.<16 hex digits>.tmp"
// beside it, the digits from `bits`.
std::string TemporaryName(const std::string& path, uint64_t bits);

// Bits for a temporary name where the system's random source failed: a new value each attempt
// (creating the file exclusively keeps any name safe; the randomness only avoids collisions).
uint64_t FallbackBits(int attempt);
