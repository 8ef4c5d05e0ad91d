// Directories through Windows' wide calls.
#include "platform/system/directory.h"

#include <windows.h>

#include <algorithm>
#include <memory>

#include "platform/exceptions.h"
#include "platform/system/windows_text.h"

namespace {

struct FindCloser {
  void operator()(HANDLE find) const { FindClose(find); }
};

bool EndsInSeparator(const std::string& path) { return !path.empty() && (path.back() == '\\' || path.back() == '/'); }

// Follows a link (a reparse point) to what it names; one that leads nowhere is taken as a file
// and fails when read.
bool LinkLeadsToDirectory(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool directory = GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(file);
  return directory;
}

}  // namespace

std::vector<DirectoryEntry> ListDirectory(const std::string& directory) {
  const std::string prefix = EndsInSeparator(directory) ? directory : directory + "\\";
  WIN32_FIND_DATAW data{};
  std::unique_ptr<void, FindCloser> find(FindFirstFileExW(SystemPath(prefix + "*").c_str(), FindExInfoBasic, &data,
                                                          FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  std::vector<DirectoryEntry> entries;
  if (find.get() == INVALID_HANDLE_VALUE) {
    find.release();
    // A drive's root has no "." entry: nothing matching there means an empty directory.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return entries;
    throw EInOutError(directory + ": " + WindowsReason(DirectoryError(directory, error)));
  }
  do {
    const std::string name = Utf8FromWide(data.cFileName);
    if (name == "." || name == "..") continue;
    bool isDirectory = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) isDirectory = LinkLeadsToDirectory(SystemPath(prefix + name));
    entries.push_back({name, isDirectory});
  } while (FindNextFileW(find.get(), &data));
  if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES)
    throw EInOutError(directory + ": " + WindowsReason(error));
  SortByName(entries);
  return entries;
}

bool DirectoryExists(const std::string& path) {
  return !path.empty() && LinkLeadsToDirectory(SystemPath(path));
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  // Each missing level in turn, from the root down, on the absolute path.
  const std::wstring full = FullPath(WideFromUtf8(path));
  if (full.empty()) return false;
  // Past the root: "C:\" or "\\server\share\".
  size_t root = 3;
  if (full.rfind(L"\\\\", 0) == 0) {
    root = full.find(L'\\', full.find(L'\\', 2) + 1);
    if (root == std::wstring::npos) return DirectoryExists(path);
    ++root;
  }
  for (size_t end = full.find(L'\\', root); ; end = full.find(L'\\', end + 1)) {
    const std::wstring level = SystemPath(full.substr(0, end));
    if (!CreateDirectoryW(level.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      // A UNC share or a level we may not create but that exists.
      if (!LinkLeadsToDirectory(level)) return false;
    }
    if (end == std::wstring::npos) break;
  }
  return DirectoryExists(path);
}
