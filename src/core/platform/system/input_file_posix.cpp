// Opening for reading through POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/exceptions.h"
#include "platform/system/file_status.h"
#include "platform/system/input_file.h"

InputFile OpenInputFile(const std::string& path) {
  // O_NONBLOCK: opening a pipe with no writer returns at once instead of waiting for one. On a
  // regular file the flag changes nothing, so it stays set for the reads.
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) close(fd);
    }
  } file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) throw FileOpenError(path, errno);
  struct stat info {};
  if (fstat(file.fd, &info) != 0) throw FileOpenError(path, errno);
  if (!S_ISREG(info.st_mode)) throw FileOpenError(path, NotRegularReason(info.st_mode));
  FILE* stream = fdopen(file.fd, "rb");
  if (!stream) throw FileOpenError(path, errno);
  file.fd = -1;  // the stream closes it now
  return InputFile(stream);
}

int64_t PathFileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : -1;
}

int64_t InputFileSize(FILE* file) {
  struct stat info {};
  return fstat(fileno(file), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}
