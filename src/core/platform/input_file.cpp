#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/exceptions.h"

namespace {

std::string NotRegularReason(mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a named pipe"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : nullptr;
  return kind ? std::string("Not a regular file: ") + kind : "Not a regular file";
}

}  // namespace

InputFile OpenInputFile(const std::string& path) {
  // O_NONBLOCK: opening a pipe with no writer returns at once instead of waiting for one.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw FileOpenError(path, errno);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    throw FileOpenError(path, error);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    throw FileOpenError(path, NotRegularReason(info.st_mode));
  }
  // A regular file reads the same either way; blocking reads keep stdio's usual behaviour.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(fd);
    throw FileOpenError(path, error);
  }
  FILE* file = fdopen(fd, "rb");
  if (!file) {
    const int error = errno;
    close(fd);
    throw FileOpenError(path, error);
  }
  return InputFile(file);
}
