#include "platform/system/path.h"

#include "platform/system/windows_text.h"

// Through the layer's own conversion, not QString's UTF-8 (which would drop an unpaired
// surrogate) nor the local 8-bit code page (which cannot hold most names).
std::string PathFromText(const QString& text) {
  return Utf8FromWide(reinterpret_cast<const wchar_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

QString TextFromPath(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  return QString::fromWCharArray(wide.data(), static_cast<qsizetype>(wide.size()));
}
