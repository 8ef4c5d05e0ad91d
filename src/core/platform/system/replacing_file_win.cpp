// Tile files through Windows' wide calls.
#include "platform/system/replacing_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <bcrypt.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/exceptions.h"
#include "platform/system/file_status.h"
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

std::atomic<bool> markedAtCreation{true};
std::atomic<bool> refuseTakingBack{false};  // tests: the system refuses to take back a creation's mark

// Marks the file to be deleted when its last handle closes (a killed process's handles close with
// it), or takes the mark back. Not for a file marked at its creation.
bool DeleteOnClose(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{deleted};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Marks a file made with the mark (FILE_FLAG_DELETE_ON_CLOSE) again, or takes the mark back: only
// the extended disposition changes that mark (Windows 10 on NTFS; a file system without it refuses).
bool DeleteOnCloseAsCreated(HANDLE file, bool deleted) {
  if (refuseTakingBack && !deleted) {
    SetLastError(ERROR_INVALID_PARAMETER);  // as FAT, some shares and Wine 8 answer
    return false;
  }
  FILE_DISPOSITION_INFO_EX disposition{FILE_DISPOSITION_FLAG_ON_CLOSE | (deleted ? FILE_DISPOSITION_FLAG_DELETE : 0u)};
  return SetFileInformationByHandle(file, FileDispositionInfoEx, &disposition, sizeof disposition);
}

HANDLE HandleOf(FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

// Creates a new file under a new temporary name beside `path` (set in `temporary`), shared with
// nobody while it is written: no other program reads a half-written tile or removes the file from
// under the run. Marked for deletion when it closes: `atCreation`, in the same step, so that no
// instant leaves it unmarked; otherwise just after, which leaves a moment in which a killed
// process leaves it behind, empty. Returns the handle, or INVALID_HANDLE_VALUE with the error in
// `error`.
HANDLE CreateTemporary(const std::string& path, bool atCreation, std::string& temporary, DWORD& error) {
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (atCreation ? FILE_FLAG_DELETE_ON_CLOSE : 0);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = TemporaryName(path, RandomBits(attempt));
    const HANDLE file = CreateFileW(SystemPath(temporary).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                    CREATE_NEW, flags, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      if (atCreation || DeleteOnClose(file, true)) return file;
      error = GetLastError();
      CloseHandle(file);
      DeleteFileW(SystemPath(temporary).c_str());
      return INVALID_HANDLE_VALUE;
    }
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS) return INVALID_HANDLE_VALUE;
  }
  error = ERROR_FILE_EXISTS;
  return INVALID_HANDLE_VALUE;
}

// Gives back or takes back the mark of a file that CreateTemporary made.
bool Mark(HANDLE file, bool atCreation, bool deleted) {
  return atCreation ? DeleteOnCloseAsCreated(file, deleted) : DeleteOnClose(file, deleted);
}

// A new temporary file beside `path` (see CreateTemporary) holding `written`, whole, unmarked and
// still open. Returns INVALID_HANDLE_VALUE with the error in `error`, and nothing left on disk.
HANDLE WriteTemporary(const std::string& path, std::span<const uint8_t> written, bool atCreation, std::string& temporary,
                      DWORD& error) {
  const HANDLE file = CreateTemporary(path, atCreation, temporary, error);
  if (file == INVALID_HANDLE_VALUE) return file;
  DWORD count = 0;
  if (WriteFile(file, written.data(), static_cast<DWORD>(written.size()), &count, nullptr) &&
      count == written.size() && Mark(file, atCreation, false))
    return file;
  error = GetLastError();
  if (error == 0) error = ERROR_HANDLE_DISK_FULL;  // a short write
  CloseHandle(file);  // still marked: it goes
  return INVALID_HANDLE_VALUE;
}

// Renames the open file `file` over `target` (an earlier file of that name, or a link, is
// replaced), an object path (\??\...) as the system's own calls take it.
bool RenameOpenFile(HANDLE file, const std::wstring& target) {
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, target.data(), rename->FileNameLength);
  return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()));
}

// The directory part of `path`, with its separator; empty for a bare name.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool Held(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

}  // namespace

void ReplacingFile::UseUnnamedFiles(bool use) { markedAtCreation = use; }

void ReplacingFile::RefuseTakingBackTheMarkForTesting(bool refuse) { refuseTakingBack = refuse; }

size_t NameLimit(const std::string&) { return 255; }

namespace {

// Whether an earlier file of the name could be replaced now: not while another program holds it
// open without letting it be deleted (a picture viewer showing it). Asked before the work, as the
// move will ask after it: for about half a second, as a virus scanner or Explorer's thumbnails
// hold a file for a moment. Returns the system's error, or 0.
DWORD ReplaceableNow(const std::wstring& path) {
  for (DWORD wait = 1;; wait *= 2) {
    const HANDLE file = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                    nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return 0;
    }
    const DWORD error = GetLastError();
    if (!Held(error)) return 0;  // nothing there, or something the move itself will say
    if (wait > kLongestRetryWait) return error;
    Sleep(wait);
  }
}

}  // namespace

void ReplacingFile::SetBeforeLockForTesting(void (*)(const std::string&)) {}

ReplacingFile::ReplacingFile(std::string path, Bytes bytes)
    : path_(std::move(path)), markedAtCreation_(markedAtCreation) {
  // Known before anything is written: what is there is no file to replace, the name is more than
  // a folder takes, or the earlier file is held by another program.
  if (const std::string why = WhyNotReplaceable(path_); !why.empty()) throw FileCreateError(path_, why);
  const size_t slash = path_.find_last_of("\\/");
  if (WideFromUtf8(path_.substr(slash == std::string::npos ? 0 : slash + 1)).size() > NameLimit(path_))
    throw FileCreateError(path_, WindowsReason(ERROR_FILENAME_EXCED_RANGE));
  if (const DWORD held = ReplaceableNow(SystemPath(path_))) throw FileCreateError(path_, WindowsReason(held));
  DWORD error = 0;
  HANDLE file = CreateTemporary(path_, markedAtCreation_, temporary_, error);
  // Where the system cannot take back the mark of a file's creation (FAT, some network shares,
  // Debian 12's Wine), the file would be lost when closed, whole: a file streamed out (the
  // mosaic), not kept in memory, could not be written again. For such a file it is asked now, and
  // where it cannot, the file is made anew, marked just after its creation (a mark that can be
  // taken back), as the window's tiles are there too. (A tile's bytes are held: it is written
  // again at Commit instead, and its file never stands unmarked before it is whole.)
  if (bytes == Bytes::Streamed && file != INVALID_HANDLE_VALUE && markedAtCreation_ &&
      !(DeleteOnCloseAsCreated(file, false) && DeleteOnCloseAsCreated(file, true))) {
    CloseHandle(file);
    DeleteFileW(SystemPath(temporary_).c_str());  // were it left unmarked
    markedAtCreation_ = false;
    file = CreateTemporary(path_, false, temporary_, error);
  }
  if (file == INVALID_HANDLE_VALUE)
    throw FileCreateError(path_, WindowsReason(DirectoryError(DirectoryOf(path_), error)));
  named_ = true;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  stream_ = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (!stream_) {  // no destructor runs for a constructor that throws; closed, the file goes
    const int streamError = errno;
    if (fd < 0) CloseHandle(file);
    else _close(fd);
    throw FileCreateError(path_, streamError);
  }
}

// The file is open without sharing, so its attributes are asked of its directory entry.
bool ReplacingFile::StillInPlace() const {
  return GetFileAttributesW(SystemPath(temporary_).c_str()) != INVALID_FILE_ATTRIBUTES;
}

ReplacingFile::~ReplacingFile() {
  if (stream_) std::fclose(stream_);
  if (named_ && !committed_) DeleteFileW(SystemPath(temporary_).c_str());
}

void ReplacingFile::Commit(std::span<const uint8_t> written) {
  int error = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) error = errno ? errno : EIO;
  // Whole: the deletion mark goes, then the file is closed, so that the tile is never seen under
  // its name while the run still holds it (a viewer would fail to open it).
  DWORD markError = 0;
  if (error == 0 && !Mark(HandleOf(stream_), markedAtCreation_, false)) markError = GetLastError();
  if (std::fclose(stream_) != 0 && error == 0) error = errno;
  stream_ = nullptr;
  if (error != 0) throw FileCreateError(path_, error);
  if (markError != 0) {
    // A file system that keeps the mark of a file's creation: the closed file is gone. The tile is
    // written again, its file marked just after its creation.
    if (!markedAtCreation_ || written.empty()) throw FileCreateError(path_, WindowsReason(markError));
    WriteAgain(written, 1, false);
    committed_ = true;
    return;
  }
  // Replaces an earlier file of the name, or a link of the name (never what it points to).
  // Windows cannot replace a file while any program holds it open. A virus scanner or Explorer's
  // thumbnails hold a new file for a moment: the move is tried again for about half a second. A
  // file held for longer (a picture viewer showing it) cannot be replaced: the run fails at this
  // tile and the earlier file stays as it was.
  // Closed and whole, the temporary file looks like a killed run's to another run's clean-up: while
  // the move waits, it is held (shared for reading alone, so that it cannot be deleted); should it
  // go all the same, in the moment of an attempt, the tile is written again from `written`.
  const std::wstring to = SystemPath(path_);
  for (DWORD wait = 1;; wait *= 2) {
    if (MoveFileExW(SystemPath(temporary_).c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      break;
    const DWORD moveError = GetLastError();
    if (moveError == ERROR_FILE_NOT_FOUND && !written.empty()) {
      WriteAgain(written, wait, markedAtCreation_);
      break;
    }
    if (!Held(moveError) || wait > kLongestRetryWait) throw FileCreateError(path_, WindowsReason(moveError));
    const HANDLE guard = CreateFileW(SystemPath(temporary_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    Sleep(wait);
    if (guard != INVALID_HANDLE_VALUE) CloseHandle(guard);
  }
  committed_ = true;
}

// The tile written to a new temporary file and renamed through its open handle, never closed
// before: no clean-up can take it. (A reader opening the tile in the moment between the rename and
// the close would find it held: the price of this rare path.)
void ReplacingFile::WriteAgain(std::span<const uint8_t> written, DWORD wait, bool atCreation) {
  DWORD error = 0;
  HANDLE file = WriteTemporary(path_, written, atCreation, temporary_, error);
  if (file == INVALID_HANDLE_VALUE && atCreation) {  // perhaps a file system that keeps that mark
    atCreation = false;
    file = WriteTemporary(path_, written, atCreation, temporary_, error);
  }
  if (file == INVALID_HANDLE_VALUE)
    throw FileCreateError(path_, WindowsReason(DirectoryError(DirectoryOf(path_), error)));
  struct Closer {
    HANDLE file;
    bool atCreation;
    bool keep = false;
    ~Closer() {
      if (!keep) Mark(file, atCreation, true);
      CloseHandle(file);
    }
  } closer{file, atCreation};
  const std::wstring object = L"\\??\\" + VerbatimPath(path_).substr(4);
  for (;; wait *= 2) {
    if (RenameOpenFile(file, object)) break;
    const DWORD renameError = GetLastError();
    if (!Held(renameError) || wait > kLongestRetryWait) throw FileCreateError(path_, WindowsReason(renameError));
    Sleep(wait);
  }
  closer.keep = true;
}

bool RemoveUnlessHeld(const std::string& path) {
  // A file that a run is writing is open without sharing: it cannot be deleted. A link is deleted
  // itself, never what it points to.
  return DeleteFileW(SystemPath(path).c_str());
}
