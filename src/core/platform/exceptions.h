// The error family of the platform layer. Every error the program raises is an Exception
// carrying its message; the classes tell callers (and tests) what kind of failure it was.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  // The class's own name ("EJPEG", "EReadError", ...), for reports that must say which error it was.
  virtual const char* ClassName() const noexcept { return "Exception"; }

 private:
  std::string message_;
};

#define VARNELLE_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                             \
   public:                                                               \
    using Base::Base;                                                    \
    const char* ClassName() const noexcept override { return #Name; }    \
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

#undef VARNELLE_EXCEPTION

// Messages with the platform's own texts.
namespace platform_text {
inline constexpr const char* kReadError = "ストリームからの読み込みエラー";
inline constexpr const char* kInvalidBitmap = "ビットマップイメージが不正です";
inline constexpr const char* kCannotCreateDirectory = "ディレクトリを作成できません";
}  // namespace platform_text

// `message` naming the file `path`: as it is where it names it already, else after "<path>: ".
std::string NamingFile(const std::string& path, const std::string& message);

// The system's reason for errno `error`, as strerror gives it.
std::string SystemReason(int error);

// "ファイル <path> は開けません。 <reason> "
EFOpenError FileOpenError(const std::string& path, int error);
EFOpenError FileOpenError(const std::string& path, const std::string& reason);
// "ファイル <path> を作成できません。 <reason> "
EFCreateError FileCreateError(const std::string& path, int error);
EFCreateError FileCreateError(const std::string& path, const std::string& reason);
