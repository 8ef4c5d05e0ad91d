#include "platform/system/windows_text.h"

#include <windows.h>

#include <cstdint>

namespace {

// Paths at least this long go through the \\?\ form: CreateDirectoryW's limit (MAX_PATH less room
// for an 8.3 name) is the lowest of the calls the layer makes.
constexpr size_t kLongPath = MAX_PATH - 12;

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void AppendUtf16(std::wstring& out, uint32_t code) {
  if (code < 0x10000) {
    out += static_cast<wchar_t>(code);
  } else {
    code -= 0x10000;
    out += static_cast<wchar_t>(0xD800 | (code >> 10));
    out += static_cast<wchar_t>(0xDC00 | (code & 0x3FF));
  }
}

}  // namespace

std::wstring WideFromUtf8(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = byte(i);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      valid = (byte(i + k) & 0xC0) == 0x80;
      code = code << 6 | (byte(i + k) & 0x3F);
    }
    // Overlong forms and values past U+10FFFF are not UTF-8; surrogates are WTF-8's and pass.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (code < kLeast[length] || code > 0x10FFFF)) valid = false;
    if (!valid) {
      out += wchar_t(0xFFFD);
      ++i;
      continue;
    }
    AppendUtf16(out, code);
    i += static_cast<size_t>(length);
  }
  return out;
}

std::string Utf8FromWide(const wchar_t* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    uint32_t code = static_cast<uint16_t>(text[i]);
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < length) {
      const uint32_t low = static_cast<uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    AppendUtf8(out, code);
  }
  return out;
}

std::string Utf8FromWide(const std::wstring& text) { return Utf8FromWide(text.data(), text.size()); }

std::wstring FullPath(const std::wstring& path) {
  std::wstring full(path.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    const bool fits = length < full.size();
    full.resize(length);
    if (fits) return full;
  }
}

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// \\.\ (the device namespace) or \\?\ (verbatim, which reaches devices too): no path to normalise.
bool IsNamespacePath(const std::wstring& path) { return StartsWith(path, L"\\\\.\\") || StartsWith(path, L"\\\\?\\"); }

// The \\?\ form of an absolute path as FullPath makes it (drive or share).
std::wstring Verbatim(const std::wstring& full) {
  return StartsWith(full, L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

}  // namespace

std::wstring SystemPath(const std::wstring& path) {
  if (IsNamespacePath(path)) return path;
  // A fully qualified path's absolute form is never longer than itself: a short one is passed on
  // without asking the system (this runs for every file a run touches).
  const bool qualified = (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
                         StartsWith(path, L"\\\\") || StartsWith(path, L"//");
  if (qualified && path.size() < kLongPath) return path;
  // The \\?\ form skips the system's normalisation: it must be given a path as FullPath makes it.
  // The length that counts is the absolute path's: "tiles" under a deep directory is long too.
  const std::wstring full = FullPath(path);
  if (full.empty()) return path;  // the call itself will fail and say why
  if (full.size() < kLongPath || IsNamespacePath(full)) return path;  // short, or a device's name
  return Verbatim(full);
}

std::wstring VerbatimPath(const std::string& path) {
  std::wstring wide = WideFromUtf8(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  if (StartsWith(wide, L"\\\\?\\")) {
    const bool drive = wide.size() >= 7 && wide[5] == L':' && wide[6] == L'\\';
    return drive || StartsWith(wide, L"\\\\?\\UNC\\") ? wide : std::wstring();
  }
  if (StartsWith(wide, L"\\\\.\\")) return {};
  // The directory part keeps its separator (C:\x\NUL\ is a directory named NUL, not the device);
  // a drive-relative C:x keeps C: (that drive's current directory).
  const size_t slash = wide.rfind(L'\\');
  const size_t split = slash != std::wstring::npos ? slash + 1 : wide.size() >= 2 && wide[1] == L':' ? 2 : 0;
  const std::wstring name = wide.substr(split);
  if (name.empty() || name == L"." || name == L"..") {
    const std::wstring full = FullPath(wide);
    return full.empty() || IsNamespacePath(full) ? std::wstring() : Verbatim(full);
  }
  std::wstring directory = FullPath(split ? wide.substr(0, split) : L".\\");
  if (directory.empty() || IsNamespacePath(directory)) return {};
  if (directory.back() != L'\\') directory += L'\\';
  return Verbatim(directory) + name;
}

std::wstring SystemPath(const std::string& path) { return SystemPath(WideFromUtf8(path)); }

std::string WindowsReason(unsigned long error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = length ? Utf8FromWide(text, length) : "Windows error " + std::to_string(error);
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
  return reason;
}

unsigned long DirectoryError(std::string directory, unsigned long error) {
  while (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) directory.pop_back();
  if (directory.empty()) return error;
  const DWORD attributes = GetFileAttributesW(SystemPath(directory).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_DIRECTORY : error;
}
