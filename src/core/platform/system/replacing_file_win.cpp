// Tile files through Windows' wide calls.
#include "platform/system/replacing_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <cstdio>

#include "platform/exceptions.h"
#include "platform/system/windows_text.h"

namespace {

// The last of the waits, in milliseconds, between attempts to move a tile over a file that is
// held open: 1 + 2 + ... + 256 ms in all.
constexpr DWORD kLongestRetryWait = 256;

// 64 random bits for a temporary name from the system's generator.
uint64_t RandomBits(int attempt) {
  uint64_t bits = 0;
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&bits), sizeof bits, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0)
    return bits;
  return FallbackBits(attempt);
}

// Marks the file to be deleted when its last handle closes (a killed process's handles close with
// it), or takes the mark back.
bool DeleteOnClose(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{deleted};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

HANDLE HandleOf(FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

// Creates a new file under a new temporary name beside `path` (set in `temporary`), shared with
// nobody while it is written: no other program reads a half-written tile or removes the file from
// under the run. Returns the handle, or INVALID_HANDLE_VALUE with the error in `error`.
HANDLE CreateTemporary(const std::string& path, std::string& temporary, DWORD& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = TemporaryName(path, RandomBits(attempt));
    const HANDLE file = CreateFileW(SystemPath(temporary).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS) return INVALID_HANDLE_VALUE;
  }
  error = ERROR_FILE_EXISTS;
  return INVALID_HANDLE_VALUE;
}

// The whole content of the open file `file`, from its start; false when it cannot be read.
bool ReadWhole(HANDLE file, std::string& bytes) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart > 0x7fffffff) return false;
  bytes.resize(static_cast<size_t>(size.QuadPart));
  LARGE_INTEGER start{};
  DWORD read = 0;
  return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) &&
         (bytes.empty() || ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) &&
         read == bytes.size();
}

// Writes `bytes` to a new temporary file beside `path` (its name in `temporary`); 0 or the error.
DWORD WriteTemporary(const std::string& path, const std::string& bytes, std::string& temporary) {
  DWORD error = 0, written = 0;
  const HANDLE file = CreateTemporary(path, temporary, error);
  if (file == INVALID_HANDLE_VALUE) return error;
  const bool whole = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                     written == bytes.size();
  error = whole ? 0 : GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
  CloseHandle(file);
  if (!whole) DeleteFileW(SystemPath(temporary).c_str());
  return error;
}

}  // namespace

void ReplacingFile::UseUnnamedFiles(bool) {}

void ReplacingFile::SetBeforeLockForTesting(void (*)(const std::string&)) {}

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {
  const size_t slash = path_.find_last_of("\\/");
  const std::string directory = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
  DWORD error = 0;
  const HANDLE file = CreateTemporary(path_, temporary_, error);
  if (file == INVALID_HANDLE_VALUE) throw FileCreateError(path_, WindowsReason(DirectoryError(directory, error)));
  named_ = true;
  // Marked for deletion until it is whole.
  const bool marked = DeleteOnClose(file, true);
  const DWORD markError = GetLastError();
  const int fd = marked ? _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY) : -1;
  stream_ = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (!stream_) {  // no destructor runs for a constructor that throws
    const int streamError = errno;
    if (fd < 0) CloseHandle(file);
    else _close(fd);
    DeleteFileW(SystemPath(temporary_).c_str());
    throw marked ? FileCreateError(path_, streamError) : FileCreateError(path_, WindowsReason(markError));
  }
}

ReplacingFile::~ReplacingFile() {
  if (stream_) std::fclose(stream_);
  if (named_ && !committed_) DeleteFileW(SystemPath(temporary_).c_str());
}

void ReplacingFile::Commit() {
  int error = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) error = errno ? errno : EIO;
  // Whole: the deletion mark goes, then the file is closed, so that the tile is never seen under
  // its name while the run still holds it (a viewer would fail to open it).
  DWORD markError = 0;
  if (error == 0 && !DeleteOnClose(HandleOf(stream_), false)) markError = GetLastError();
  if (std::fclose(stream_) != 0 && error == 0) error = errno;
  stream_ = nullptr;
  if (markError != 0) throw FileCreateError(path_, WindowsReason(markError));
  if (error != 0) throw FileCreateError(path_, error);
  // Replaces an earlier file of the name, or a link of the name (never what it points to).
  // Windows cannot replace a file while any program holds it open. A virus scanner or Explorer's
  // thumbnails hold a new file for a moment: the move is tried again for about half a second. A
  // file held for longer (a picture viewer showing it) cannot be replaced: the run fails at this
  // tile and the earlier file stays as it was.
  // Meanwhile the temporary file is whole and closed, and another run's clean-up could take it for
  // a killed run's: between attempts it is held (shared for reading alone, so it cannot be
  // deleted), and its bytes are kept, to write it again should it go in the moment of an attempt.
  const std::wstring to = SystemPath(path_);
  std::string bytes;
  bool kept = false;
  for (DWORD wait = 1;; wait *= 2) {
    if (MoveFileExW(SystemPath(temporary_).c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) break;
    const DWORD moveError = GetLastError();
    if (moveError == ERROR_FILE_NOT_FOUND && kept) {  // taken in the moment of this attempt
      const DWORD writeError = WriteTemporary(path_, bytes, temporary_);
      if (writeError != 0) throw FileCreateError(path_, WindowsReason(writeError));
      continue;
    }
    const bool held =
        moveError == ERROR_ACCESS_DENIED || moveError == ERROR_SHARING_VIOLATION || moveError == ERROR_LOCK_VIOLATION;
    if (!held || wait > kLongestRetryWait) throw FileCreateError(path_, WindowsReason(moveError));
    const HANDLE guard = CreateFileW(SystemPath(temporary_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (guard != INVALID_HANDLE_VALUE) {
      if (!kept) kept = ReadWhole(guard, bytes);
      Sleep(wait);
      CloseHandle(guard);
    } else {
      Sleep(wait);
    }
  }
  committed_ = true;
}

bool RemoveUnlessHeld(const std::string& path) {
  // A file that a run is writing is open without sharing: it cannot be deleted. A link is deleted
  // itself, never what it points to.
  return DeleteFileW(SystemPath(path).c_str());
}
