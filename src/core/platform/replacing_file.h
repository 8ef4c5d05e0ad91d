// A file written beside its final name and renamed over it only once complete: a failed write
// leaves no partial file, an earlier file of that name stays intact until the rename, and an
// existing link of that name is replaced rather than followed.
#pragma once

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
