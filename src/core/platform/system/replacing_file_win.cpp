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

}  // namespace

void ReplacingFile::UseUnnamedFiles(bool) {}

void ReplacingFile::SetBeforeLockForTesting(void (*)(const std::string&)) {}

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {
  const size_t slash = path_.find_last_of("\\/");
  const std::string directory = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = TemporaryName(path_, RandomBits(attempt));
    // Shared with nobody while it is written: no other program reads a half-written tile or
    // removes the file from under the run. Marked for deletion until it is whole.
    const HANDLE file = CreateFileW(SystemPath(temporary_).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS) continue;
      throw FileCreateError(path_, WindowsReason(DirectoryError(directory, error)));
    }
    named_ = true;
    const bool marked = DeleteOnClose(file, true);
    const DWORD markError = GetLastError();
    const int fd = marked ? _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY) : -1;
    stream_ = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (!stream_) {  // no destructor runs for a constructor that throws
      const int error = errno;
      if (fd < 0) CloseHandle(file);
      else _close(fd);
      DeleteFileW(SystemPath(temporary_).c_str());
      throw marked ? FileCreateError(path_, error) : FileCreateError(path_, WindowsReason(markError));
    }
    return;
  }
  throw FileCreateError(path_, WindowsReason(ERROR_FILE_EXISTS));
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
  const std::wstring from = SystemPath(temporary_), to = SystemPath(path_);
  for (DWORD wait = 1;; wait *= 2) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) break;
    const DWORD moveError = GetLastError();
    const bool held =
        moveError == ERROR_ACCESS_DENIED || moveError == ERROR_SHARING_VIOLATION || moveError == ERROR_LOCK_VIOLATION;
    if (!held || wait > kLongestRetryWait) throw FileCreateError(path_, WindowsReason(moveError));
    Sleep(wait);
  }
  committed_ = true;
}

bool RemoveUnlessHeld(const std::string& path) {
  // A file that a run is writing is open without sharing: it cannot be deleted. A link is deleted
  // itself, never what it points to.
  return DeleteFileW(SystemPath(path).c_str());
}
