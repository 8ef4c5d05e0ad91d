#include "platform/exceptions.h"

#include <new>
#include <system_error>

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
}

EOutOfMemory OutOfMemory(const std::string& what) { return EOutOfMemory("out of memory for " + what); }

// The C library's text for the code (strerror's), without its thread-unsafe static buffer.
std::string SystemReason(int error) { return std::generic_category().message(error); }

EFOpenError FileOpenError(const std::string& path, int error) { return FileOpenError(path, SystemReason(error)); }

EFOpenError FileOpenError(const std::string& path, const std::string& reason) {
  return EFOpenError("ファイル " + path + " は開けません。 " + reason + " ", path);
}

EFCreateError FileCreateError(const std::string& path, int error) { return FileCreateError(path, SystemReason(error)); }

EFCreateError FileCreateError(const std::string& path, const std::string& reason) {
  return EFCreateError("ファイル " + path + " を作成できません。 " + reason + " ", path);
}

bool IsFileFault(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EOutOfMemory&) {
    return false;
  } catch (const EThread&) {
    return false;
  } catch (const Exception&) {
    return true;
  } catch (...) {
    return false;
  }
}

void RethrowNamingFile(const std::string& path) {
  const std::exception_ptr error = std::current_exception();
  if (!IsFileFault(error)) throw;
  try {
    throw;
  } catch (const Exception& e) {
    if (!e.File().empty()) throw;
    std::rethrow_exception(e.Renamed(path + ": " + e.Message(), path));
  }
}
