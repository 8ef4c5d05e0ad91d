// Tile files through Windows' wide calls.
#include "platform/replacing_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/directory.h"
#include "platform/exceptions.h"
#include "platform/windows_text.h"

namespace {

// The last of the waits, in milliseconds, between attempts to rename a tile over a file that is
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

// Renames the open file over `target` (an earlier file of that name, or a link, is replaced): the
// file stays open, so no other program can remove it between its writing and its renaming.
bool RenameOpenFile(HANDLE file, const std::wstring& target) {
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, target.data(), rename->FileNameLength);
  return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()));
}

HANDLE HandleOf(FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

}  // namespace

void ReplacingFile::UseUnnamedFiles(bool) {}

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
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) throw FileCreateError(path_, errno ? errno : EIO);
  const HANDLE file = HandleOf(stream_);
  // Replaces an earlier file of the name, or a link of the name (never what it points to).
  // Windows cannot replace a file while any program holds it open. A virus scanner or Explorer's
  // thumbnails hold a new file for a moment: the rename is tried again for about half a second.
  // A file held for longer (a picture viewer showing it) cannot be replaced: the run fails at this
  // tile and the earlier file stays as it was.
  const std::wstring target = SystemObjectPath(path_);
  for (DWORD wait = 1;; wait *= 2) {
    if (!DeleteOnClose(file, false)) throw FileCreateError(path_, WindowsReason(GetLastError()));
    if (RenameOpenFile(file, target)) break;
    const DWORD error = GetLastError();
    DeleteOnClose(file, true);
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (!held || wait > kLongestRetryWait) throw FileCreateError(path_, WindowsReason(error));
    Sleep(wait);
  }
  named_ = false;  // the name is the final one now
  committed_ = true;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!closed) throw FileCreateError(path_, errno);
}

void RemoveStaleTemporaryFiles(const std::string& directory,
                               const std::function<bool(const std::string&)>& isFinalName) {
  std::vector<DirectoryEntry> entries;
  try {
    entries = ListDirectory(directory);
  } catch (const Exception&) {
    return;  // the run's first file says what is wrong with the directory
  }
  for (const DirectoryEntry& entry : entries) {
    const std::optional<std::string> finalName = FinalNameOf(entry.Name);
    if (entry.IsDirectory || !finalName || !isFinalName(*finalName)) continue;
    // A file that a run is writing is open without sharing: it cannot be deleted. A link is
    // deleted itself, never what it points to.
    DeleteFileW(SystemPath(directory + "\\" + entry.Name).c_str());
  }
}
