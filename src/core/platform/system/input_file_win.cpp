// Opening for reading through Windows' wide calls.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/exceptions.h"
#include "platform/system/input_file.h"
#include "platform/system/windows_text.h"

namespace {

// Why what opened is no regular file, or null when it is one: a disk file that the system
// describes, not a directory.
const char* NotRegularKind(HANDLE file) {
  switch (GetFileType(file)) {
    case FILE_TYPE_CHAR: return "a character device";
    case FILE_TYPE_PIPE: return "a named pipe";
    case FILE_TYPE_DISK: break;
    default: return "";
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return "";  // a volume, or something else no file
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "a directory";
  return nullptr;
}

}  // namespace

InputFile OpenInputFile(const std::string& path) {
  // A device is never opened: opening one has effects of its own (a pipe's server sees a client, a
  // serial port raises its lines or waits to connect). The path is opened in its \\?\ form with
  // its name as written, so a device's name ("nul", "con.jpg") is only ever a disk file of that
  // name, and a path in the device namespace (\\.\pipe\..., \\.\C:) is refused before any call.
  const std::wstring system = VerbatimPath(path);
  if (system.empty()) throw FileOpenError(path, "Not a regular file: a device");
  // Opening never waits. What opened is read only if it is a disk file. Others may go on using the
  // file meanwhile, even rename or delete it. Backup semantics lets a directory open, so that it is
  // refused for what it is.
  struct Handle {
    HANDLE handle;
    ~Handle() {
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
  } file{CreateFileW(system.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) throw FileOpenError(path, WindowsReason(GetLastError()));
  if (const char* kind = NotRegularKind(file.handle))
    throw FileOpenError(path, *kind ? std::string("Not a regular file: ") + kind : "Not a regular file");
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) throw FileOpenError(path, errno);
  file.handle = INVALID_HANDLE_VALUE;  // the descriptor closes it now
  FILE* stream = _fdopen(fd, "rb");
  if (!stream) {
    const int error = errno;
    _close(fd);
    throw FileOpenError(path, error);
  }
  return InputFile(stream);
}

int64_t InputFileSize(FILE* file) { return _filelengthi64(_fileno(file)); }

int64_t PathFileSize(const std::string& path) {
  const std::wstring system = VerbatimPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (system.empty() || !GetFileAttributesExW(system.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return -1;
  return static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
}
