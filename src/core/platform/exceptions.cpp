#include "platform/exceptions.h"

#include <system_error>

// The C library's text for the code (strerror's), without its thread-unsafe static buffer.
std::string SystemReason(int error) { return std::generic_category().message(error); }

EFOpenError FileOpenError(const std::string& path, int error) { return FileOpenError(path, SystemReason(error)); }

EFOpenError FileOpenError(const std::string& path, const std::string& reason) {
  return EFOpenError("ファイル " + path + " は開けません。 " + reason + " ");
}

EFCreateError FileCreateError(const std::string& path, int error) { return FileCreateError(path, SystemReason(error)); }

EFCreateError FileCreateError(const std::string& path, const std::string& reason) {
  return EFCreateError("ファイル " + path + " を作成できません。 " + reason + " ");
}

std::string NamingFile(const std::string& path, const std::string& message) {
  return message.find(path) != std::string::npos ? message : path + ": " + message;
}
