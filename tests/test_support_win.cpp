// The tests' helpers that call the system: Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <QChar>
#include <QUuid>
#include <string_view>
#include <vector>

#include "platform/system/windows_text.h"
#include "test_support.h"

namespace {

// The \\?\ form takes a name as it is: a file named like a device can be made and removed. (The
// directory alone is made absolute: the system would turn the whole path into the device's.)
std::wstring Verbatim(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  std::wstring full(32768, L'\0');
  const DWORD length =
      GetFullPathNameW(WideFromUtf8(path.substr(0, slash + 1)).c_str(), DWORD(full.size()), full.data(), nullptr);
  full.resize(length);
  if (!full.empty() && full.back() != L'\\') full += L'\\';
  return L"\\\\?\\" + full + WideFromUtf8(path.substr(slash + 1));
}

bool IsDeviceEntry(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return path.compare(slash == std::string::npos ? 0 : slash + 1, 4, "nul.") == 0;
}

}  // namespace

// Shared as a well-behaved reader shares: a run may replace or remove the file meanwhile (the C
// library's own open would keep the run from replacing a tile the test is reading).
FILE* OpenStdio(const std::string& path, const char* mode) {
  const bool write = mode[0] != 'r';
  const HANDLE file =
      CreateFileW(SystemPath(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, write ? CREATE_ALWAYS : OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), (write ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  FILE* stream = _fdopen(fd, write ? "wb" : "rb");
  if (!stream) _close(fd);
  return stream;
}

SpecialFile::~SpecialFile() {
  if (!Path.empty() && IsDeviceEntry(Path)) DeleteFileW(Verbatim(Path).c_str());
}

QStringList SpecialFileKinds(bool inDirectory) {
  return inDirectory ? QStringList{"device"} : QStringList{"pipe", "device"};
}

SpecialFile MakeSpecialFile(const std::string& dir, const std::string& name, const QString& kind) {
  SpecialFile special;
  if (kind == "pipe") {
    // A server that never answers, with instances for a few opens (each open takes one).
    const std::string path = "\\\\.\\pipe\\varnelle-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    auto instances = std::make_shared<std::vector<HANDLE>>();
    for (int i = 0; i < 8; ++i) {
      const HANDLE pipe = CreateNamedPipeW(WideFromUtf8(path).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                           PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
      if (pipe != INVALID_HANDLE_VALUE) instances->push_back(pipe);
    }
    if (instances->empty()) return special;
    special.Holder = std::shared_ptr<void>(instances.get(), [instances](void*) {
      for (HANDLE pipe : *instances) CloseHandle(pipe);
    });
    special.Path = path;
    special.Reason = "Not a regular file: a named pipe";
  } else if (kind == "device") {
    // An entry of the directory, so that a listing names it; opened by its name it is NUL.
    const size_t dot = name.find('.');
    const std::string path = Join(dir, "nul" + (dot == std::string::npos ? std::string() : name.substr(dot)));
    const HANDLE file = CreateFileW(Verbatim(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return special;
    CloseHandle(file);
    special.Path = path;
    special.Reason = "Not a regular file: a character device";
  }
  return special;
}

std::string ReasonFor(Failure failure) {
  switch (failure) {
    case Failure::MissingFile: return WindowsReason(ERROR_FILE_NOT_FOUND);
    case Failure::MissingDirectory: return WindowsReason(ERROR_PATH_NOT_FOUND);
    case Failure::NotADirectory: return WindowsReason(ERROR_DIRECTORY);
  }
  return {};
}

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  const std::wstring wideLink = WideFromUtf8(link);
  const DWORD targetAttributes = GetFileAttributesW(WideFromUtf8(target).c_str());
  const bool directory = targetAttributes != INVALID_FILE_ATTRIBUTES && (targetAttributes & FILE_ATTRIBUTE_DIRECTORY);
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!CreateSymbolicLinkW(wideLink.c_str(), WideFromUtf8(target).c_str(), flags)) return false;
  const DWORD attributes = GetFileAttributesW(wideLink.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::shared_ptr<void> HoldOpenWithoutDeleteSharing(const std::string& path) {
  const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::shared_ptr<void>(file, [](void* handle) { CloseHandle(handle); });
}

bool MakeHardLink(const std::string& existing, const std::string& link) {
  return CreateHardLinkW(WideFromUtf8(link).c_str(), WideFromUtf8(existing).c_str(), nullptr);
}

bool AllowedInName(int code) {
  return code >= 0x20 && code <= 0xFF && std::string_view("<>:\"/\\|?*").find(char(code)) == std::string_view::npos &&
         QChar(code).toUpper() == QChar(code);
}

std::string CharacterInName(int code) { return Utf8FromWide(std::wstring(1, wchar_t(code))); }

std::shared_ptr<void> HoldLikeAWritingRun(const std::string& path) {
  const HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::shared_ptr<void>(file, [](void* handle) { CloseHandle(handle); });
}
