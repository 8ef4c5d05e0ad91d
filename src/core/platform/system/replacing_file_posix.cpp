// Tile files through POSIX calls.
#include "platform/system/replacing_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/exceptions.h"
#include "platform/system/file_status.h"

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

// Locks the open file `fd` as a file being written: exclusively, without waiting. An open file
// description's lock (not flock's): on NFS, flock is emulated with byte-range locks, so only such
// a lock means the same on a local disk and on a network share, and only the holder of the open
// file (and its duplicates) releases it; a killed process's locks go with it.
bool LockForWriting(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether the named file `fd` is still the file under `name`: another run's clean-up may have
// removed it in the moment between its creation and its lock (and someone may have made another).
bool StillNamed(int fd, const std::string& name) {
  struct stat open {}, named {};
  return fstat(fd, &open) == 0 && stat(name.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

void (*beforeLock)(const std::string&) = nullptr;

}  // namespace

void ReplacingFile::SetBeforeLockForTesting(void (*hook)(const std::string& temporary)) { beforeLock = hook; }

void ReplacingFile::UseUnnamedFiles(bool use) { unnamedFiles = use; }

void ReplacingFile::RefuseTakingBackTheMarkForTesting(bool) {}

size_t NameLimit(const std::string& directory) {
  const long limit = pathconf(directory.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : 255;
}

ReplacingFile::ReplacingFile(std::string path, Bytes) : path_(std::move(path)) {
  // Known before anything is written: what is there is no file to replace, or the name is more
  // than the folder takes (the file would be written whole, then fail to get its name).
  if (const std::string why = WhyNotReplaceable(path_); !why.empty()) throw FileCreateError(path_, why);
  const size_t slash = path_.rfind('/');
  if (path_.size() - (slash == std::string::npos ? 0 : slash + 1) > NameLimit(DirectoryOf(path_)))
    throw FileCreateError(path_, ENAMETOOLONG);
  int fd = -1;
  if (UnnamedFilesPossible()) {
    fd = open(DirectoryOf(path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && !NoUnnamedFiles(errno)) throw FileCreateError(path_, errno);
    // An unnamed file is locked before it ever has a name: no clean-up can meet it unlocked.
    if (fd >= 0 && !LockForWriting(fd)) {
      const int error = errno;
      close(fd);
      throw FileCreateError(path_, error);
    }
  }
  // A named file is locked just after its creation. Another run's clean-up that comes in between
  // takes it for a killed run's file and removes it (holding its own lock, which keeps ours away):
  // the tile then starts again under a new name.
  for (int attempt = 0; fd < 0; ++attempt) {
    fd = Name(path_, -1, temporary_);
    if (fd < 0) throw FileCreateError(path_, errno);
    if (beforeLock) beforeLock(temporary_);
    const bool locked = LockForWriting(fd);
    const int error = locked ? ENOENT : errno;
    if (locked && StillNamed(fd, temporary_)) break;
    close(fd);  // the clean-up that took it removes it
    fd = -1;
    const bool takenByCleanUp = error == ENOENT || error == EAGAIN || error == EACCES;
    if (!takenByCleanUp || attempt == 15) throw FileCreateError(path_, error);
  }
  named_ = !temporary_.empty();
  // The lock belongs to the open file, so a second descriptor holds it after the stream is closed,
  // until the rename.
  lock_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lock_ >= 0) stream_ = fdopen(fd, "wb");
  if (!stream_) {  // no destructor runs for a constructor that throws
    const int error = errno;
    close(fd);
    if (lock_ >= 0) close(lock_);
    if (named_) unlink(temporary_.c_str());
    throw FileCreateError(path_, error);
  }
}

bool ReplacingFile::StillInPlace() const { return !named_ || StillNamed(fileno(stream_), temporary_); }

ReplacingFile::~ReplacingFile() {
  if (stream_) std::fclose(stream_);
  if (named_ && !committed_) unlink(temporary_.c_str());
  if (lock_ >= 0) close(lock_);
}

void ReplacingFile::Commit(std::span<const uint8_t>) {
  int error = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) error = errno ? errno : EIO;
  // An unnamed file gets its temporary name while its descriptor is still open.
  if (error == 0 && !named_) {
    if (Name(path_, fileno(stream_), temporary_) < 0) error = errno;
    else named_ = true;
  }
  if (std::fclose(stream_) != 0 && error == 0) error = errno;
  stream_ = nullptr;
  if (error != 0) throw FileCreateError(path_, error);
  // Something else may have taken the name since the file was made.
  if (const std::string why = WhyNotReplaceable(path_); !why.empty()) throw FileCreateError(path_, why);
  if (rename(temporary_.c_str(), path_.c_str()) != 0) throw FileCreateError(path_, errno);
  committed_ = true;
  close(lock_);
  lock_ = -1;
}

bool RemoveUnlessHeld(const std::string& path) {
  // Not followed if a link, never waiting on a pipe; removed only if nobody holds its lock. The
  // file is open for reading only, so the lock asked for is a shared one: it conflicts with a
  // writer's exclusive lock all the same, and NFS grants it on a read-only file (where it refuses
  // an exclusive one). Any failure of the lock leaves the file alone.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info {};
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  const bool removed = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && fcntl(fd, F_OFD_SETLK, &lock) == 0 &&
                       StillNamed(fd, path) && unlink(path.c_str()) == 0;
  close(fd);
  return removed;
}
