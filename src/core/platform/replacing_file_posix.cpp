// Tile files through POSIX calls.
#include "platform/replacing_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/exceptions.h"

namespace {

// 64 random bits for a temporary name, one system call each. (std::random_device cost up to
// 100 us a file in a virtual machine, where its set-up asks the processor what it supports: a
// trap to the host each time; with a run's 999 small tiles that was a tenth of a second.)
uint64_t RandomBits(int attempt) {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, 0) == static_cast<ssize_t>(sizeof bits)) return bits;
  return FallbackBits(attempt);
}

}  // namespace

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = TemporaryName(path_, RandomBits(attempt));
    // 0666 so that the umask, not us, decides the final file's permissions.
    const int fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw FileCreateError(path_, errno);
    }
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
      const int error = errno;
      close(fd);
      unlink(temporary_.c_str());
      throw FileCreateError(path_, error);
    }
    return;
  }
  throw FileCreateError(path_, EEXIST);
}

ReplacingFile::~ReplacingFile() {
  if (stream_) std::fclose(stream_);
  if (!committed_) unlink(temporary_.c_str());
}

void ReplacingFile::Commit() {
  int error = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) error = errno ? errno : EIO;
  if (std::fclose(stream_) != 0 && error == 0) error = errno;
  stream_ = nullptr;
  if (error == 0 && rename(temporary_.c_str(), path_.c_str()) != 0) error = errno;
  if (error != 0) throw FileCreateError(path_, error);
  committed_ = true;
}
