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

SpecialFile::~SpecialFile() = default;

QStringList SpecialFileKinds(bool inDirectory) { return inDirectory ? QStringList{} : QStringList{"pipe", "device"}; }

SpecialFile MakeSpecialFile(const std::string&, const std::string&, const QString& kind) {
  SpecialFile special;
  if (kind == "pipe") {
    // A server that never answers, each instance waiting for a client to open it: the event of
    // an instance is set when one does.
    struct Instance {
      HANDLE pipe = INVALID_HANDLE_VALUE;
      OVERLAPPED waiting{};
    };
    const std::string path = "\\\\.\\pipe\\varnelle-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    auto instances = std::make_shared<std::vector<Instance>>(8);
    for (Instance& i : *instances) {
      i.pipe = CreateNamedPipeW(WideFromUtf8(path).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE,
                                PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
      i.waiting.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (i.pipe == INVALID_HANDLE_VALUE || !i.waiting.hEvent) return special;
      if (ConnectNamedPipe(i.pipe, &i.waiting) || GetLastError() == ERROR_PIPE_CONNECTED) SetEvent(i.waiting.hEvent);
    }
    special.Holder = std::shared_ptr<void>(instances.get(), [instances](void*) {
      for (Instance& i : *instances) {
        CancelIo(i.pipe);
        CloseHandle(i.pipe);
        CloseHandle(i.waiting.hEvent);
      }
    });
    special.Opened = [instances] {
      int opened = 0;
      for (const Instance& i : *instances) opened += WaitForSingleObject(i.waiting.hEvent, 0) == WAIT_OBJECT_0;
      return opened;
    };
    special.Path = path;
    special.Reason = "Not a regular file: a device";
  } else if (kind == "device") {
    special.Path = "\\\\.\\NUL";
    special.Reason = "Not a regular file: a device";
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

std::shared_ptr<void> RunOnOneProcessor() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return nullptr;
  const DWORD_PTR one = process & (~process + 1);  // its lowest processor
  if (!SetProcessAffinityMask(GetCurrentProcess(), one)) return nullptr;
  auto before = std::make_shared<DWORD_PTR>(process);
  return std::shared_ptr<void>(before.get(), [before](void*) { SetProcessAffinityMask(GetCurrentProcess(), *before); });
}
