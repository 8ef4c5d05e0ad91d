#include "platform/exceptions.h"

#include <cstring>

std::string SystemReason(int error) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

EFOpenError FileOpenError(const std::string& path, int error) { return FileOpenError(path, SystemReason(error)); }

EFOpenError FileOpenError(const std::string& path, const std::string& reason) {
  return EFOpenError("ファイル " + path + " は開けません。 " + reason + " ");
}

EFCreateError FileCreateError(const std::string& path, int error) {
  return EFCreateError("ファイル " + path + " を作成できません。 " + SystemReason(error) + " ");
}
