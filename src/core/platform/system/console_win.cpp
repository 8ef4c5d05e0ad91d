// A terminal program's text through Windows' calls: a console is written in UTF-16, anything else
// in UTF-8 bytes.
#include <windows.h>

#include <cstdio>

#include "platform/system/console.h"
#include "platform/system/windows_text.h"

namespace {

void Write(DWORD which, FILE* stream, const std::string& text) {
  std::fflush(stream);
  const HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode)) {
    const std::wstring wide = WideFromUtf8(text);
    DWORD written = 0;
    for (size_t at = 0; at < wide.size(); at += written)
      if (!WriteConsoleW(handle, wide.data() + at, static_cast<DWORD>(wide.size() - at), &written, nullptr) ||
          written == 0)
        return;
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void WriteOutput(const std::string& text) { Write(STD_OUTPUT_HANDLE, stdout, text); }

void WriteError(const std::string& text) { Write(STD_ERROR_HANDLE, stderr, text); }
