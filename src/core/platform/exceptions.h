// The error family of the platform layer. Every error the program raises is an Exception
// carrying its message; the classes tell callers (and tests) what kind of failure it was.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  // `file`: the file at fault, which the message names (empty where it names none).
  explicit Exception(std::string message, std::string file = {})
      : message_(std::move(message)), file_(std::move(file)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  const std::string& File() const { return file_; }
  // The class's own name ("EJPEG", "EReadError", ...), for reports that must say which error it was.
  virtual const char* ClassName() const noexcept { return "Exception"; }
  // An error of this same class with another message, naming `file`.
  virtual std::exception_ptr Renamed(std::string message, std::string file) const {
    return std::make_exception_ptr(Exception(std::move(message), std::move(file)));
  }

 private:
  std::string message_;
  std::string file_;
};

#define VARNELLE_EXCEPTION(Name, Base)                                                 \
  class Name : public Base {                                                           \
   public:                                                                             \
    using Base::Base;                                                                  \
    const char* ClassName() const noexcept override { return #Name; }                  \
    std::exception_ptr Renamed(std::string message, std::string file) const override { \
      return std::make_exception_ptr(Name(std::move(message), std::move(file)));       \
    }                                                                                  \
  };

// Raised to end a handler silently: the error box drops it.
VARNELLE_EXCEPTION(EAbort, Exception)
VARNELLE_EXCEPTION(EStreamError, Exception)
VARNELLE_EXCEPTION(EFOpenError, EStreamError)
VARNELLE_EXCEPTION(EFCreateError, EStreamError)
VARNELLE_EXCEPTION(EReadError, EStreamError)
VARNELLE_EXCEPTION(EInvalidGraphic, Exception)
VARNELLE_EXCEPTION(EJPEG, Exception)
VARNELLE_EXCEPTION(EThread, Exception)
VARNELLE_EXCEPTION(EInOutError, Exception)
// The memory a picture or a buffer needs could not be had: never the fault of a file.
VARNELLE_EXCEPTION(EOutOfMemory, Exception)

#undef VARNELLE_EXCEPTION

// Messages with the platform's own texts.
namespace platform_text {
inline constexpr const char* kReadError = "ストリームからの読み込みエラー";
inline constexpr const char* kInvalidBitmap = "ビットマップイメージが不正です";
inline constexpr const char* kCannotCreateDirectory = "ディレクトリを作成できません";
}  // namespace platform_text

// Whether `error` may be a file's fault: an Exception, but for out of memory (EOutOfMemory) and a
// thread that could not be made (EThread), which are the machine's.
bool IsFileFault(const std::exception_ptr& error);

// In a handler: raises the exception being handled again, of its own class, naming the file
// `path` that was being read or written ("<path>: <message>"), unless it names its file already.
// Out of memory, a thread that could not be made, and whatever is no Exception are no file's
// fault: they go on as they are.
[[noreturn]] void RethrowNamingFile(const std::string& path);

// The message of any error, for a report that must say something: an Exception's own message,
// "out of memory" for std::bad_alloc, what() for any other std::exception, "an unknown error"
// for anything else.
std::string ErrorText(const std::exception_ptr& error);

// "out of memory for <what>", as EOutOfMemory: the memory of `what` (a picture of W x H pixels, a
// buffer) could not be had.
EOutOfMemory OutOfMemory(const std::string& what);

// The system's reason for errno `error`, as strerror gives it.
std::string SystemReason(int error);

// "ファイル <path> は開けません。 <reason> "
EFOpenError FileOpenError(const std::string& path, int error);
EFOpenError FileOpenError(const std::string& path, const std::string& reason);
// "ファイル <path> を作成できません。 <reason> "
EFCreateError FileCreateError(const std::string& path, int error);
EFCreateError FileCreateError(const std::string& path, const std::string& reason);
