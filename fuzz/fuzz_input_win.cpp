// A temporary file of the process's own, removed when the process ends.
#include <windows.h>

#include <cstdlib>

#include "fuzz_input.h"
#include "platform/system/windows_text.h"

namespace {

class InputFile {
 public:
  InputFile() {
    wchar_t directory[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, directory) || !GetTempFileNameW(directory, L"fzz", 0, name)) std::abort();
    wide_ = name;
    path_ = Utf8FromWide(wide_);
  }
  ~InputFile() { DeleteFileW(wide_.c_str()); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& Hold(const uint8_t* data, size_t size) {
    const HANDLE file = CreateFileW(wide_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE) std::abort();
    DWORD written = 0;
    const bool ok = size == 0 || (WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size);
    CloseHandle(file);
    if (!ok) std::abort();
    return path_;
  }

 private:
  std::wstring wide_;
  std::string path_;
};

}  // namespace

const std::string& HoldFuzzInput(const uint8_t* data, size_t size) {
  static InputFile file;  // one per process; its lifetime is the process's
  return file.Hold(data, size);
}
