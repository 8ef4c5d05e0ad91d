// File status through Windows' wide calls.
#include "platform/system/file_status.h"

#include <windows.h>

#include "platform/system/windows_text.h"

std::string WhyNotReplaceable(const std::string& path) {
  // The name as a move onto it takes it (SystemPath): a device's name (NUL, CON, con.jpg where the
  // system reads it so) or a path in the device namespace is a device, never a file to replace.
  const std::wstring full = FullPath(WideFromUtf8(path));
  if (full.rfind(L"\\\\.\\", 0) == 0) return "Not a regular file: a device";
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return {};
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "Not a regular file: a directory";
  if (attributes & FILE_ATTRIBUTE_DEVICE) return "Not a regular file: a device";
  return {};
}

namespace {

// The volume and the file ID of what `path` opens as (links followed), through a handle that asks
// for no access and lets others do anything meanwhile.
bool Identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  const std::wstring system = VerbatimPath(path);
  if (system.empty()) return false;
  const HANDLE file = CreateFileW(system.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return known;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return Identity(a, first) && Identity(b, second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}
