// Tile files through POSIX calls.
#include "platform/replacing_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/exceptions.h"

namespace {

std::atomic<bool> unnamedFiles{true};

// 64 random bits for a temporary name, one system call each. (std::random_device cost up to
// 100 us a file in a virtual machine, where its set-up asks the processor what it supports: a
// trap to the host each time; with a run's 999 small tiles that was a tenth of a second.)
uint64_t RandomBits(int attempt) {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, 0) == static_cast<ssize_t>(sizeof bits)) return bits;
  return FallbackBits(attempt);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// An unnamed file gets its name through /proc; without /proc it could never have one.
bool UnnamedFilesPossible() {
  static const bool proc = access("/proc/self/fd", X_OK) == 0;
  return proc && unnamedFiles;
}

// The file system makes no unnamed files (vfat, some network file systems; a kernel without
// O_TMPFILE takes the flag for O_DIRECTORY).
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Gives the file a new temporary name beside `path`: creates it (`fd` < 0), or links the open
// unnamed file `fd` to it. Returns the descriptor, or -1 with errno.
int Name(const std::string& path, int fd, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = TemporaryName(path, RandomBits(attempt));
    if (fd >= 0) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
    } else {
      // 0666 so that the umask, not us, decides the final file's permissions.
      const int created = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (created >= 0) return created;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

void ReplacingFile::UseUnnamedFiles(bool use) { unnamedFiles = use; }

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {
  int fd = -1;
  if (UnnamedFilesPossible()) {
    fd = open(DirectoryOf(path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && !NoUnnamedFiles(errno)) throw FileCreateError(path_, errno);
  }
  if (fd < 0) {
    fd = Name(path_, -1, temporary_);
    if (fd < 0) throw FileCreateError(path_, errno);
    named_ = true;
  }
  // The lock keeps other runs' clean-up away while the file has a temporary name. It belongs to
  // the open file, so a second descriptor holds it after the stream is closed, until the rename;
  // a killed process's locks go with it.
  lock_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lock_ >= 0 && flock(lock_, LOCK_EX | LOCK_NB) == 0) stream_ = fdopen(fd, "wb");
  if (!stream_) {  // no destructor runs for a constructor that throws
    const int error = errno;
    close(fd);
    if (lock_ >= 0) close(lock_);
    if (named_) unlink(temporary_.c_str());
    throw FileCreateError(path_, error);
  }
}

ReplacingFile::~ReplacingFile() {
  if (stream_) std::fclose(stream_);
  if (named_ && !committed_) unlink(temporary_.c_str());
  if (lock_ >= 0) close(lock_);
}

void ReplacingFile::Commit() {
  int error = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) error = errno ? errno : EIO;
  // An unnamed file gets its temporary name while its descriptor is still open.
  if (error == 0 && !named_) {
    if (Name(path_, fileno(stream_), temporary_) < 0) error = errno;
    else named_ = true;
  }
  if (std::fclose(stream_) != 0 && error == 0) error = errno;
  stream_ = nullptr;
  if (error == 0 && rename(temporary_.c_str(), path_.c_str()) != 0) error = errno;
  if (error != 0) throw FileCreateError(path_, error);
  committed_ = true;
  close(lock_);
  lock_ = -1;
}

bool RemoveUnlessHeld(const std::string& path) {
  // Not followed if a link, never waiting on a pipe; removed only if nobody holds its lock.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info {};
  const bool removed =
      fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(path.c_str()) == 0;
  close(fd);
  return removed;
}
