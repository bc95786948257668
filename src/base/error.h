#pragma once
// One error value for the whole program: a German text for the user, an optional
// wrapped cause that stays inspectable, and a kind for the few errors callers compare.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

enum class ErrorKind {
  Plain,      // anything callers do not need to tell apart
  Timeout,    // a time limit was reached
  Declined,   // the receiver said no
  Cancelled,  // a user or the program gave the work up
  NoDialog,   // no file dialog is available on this desktop
  Missing,    // the file is not there (readFile, File::openRead)
  Exists,     // something is at the path already (File::create)
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::Plain) : text_(std::move(text)), kind_(kind) {}

  // The whole text as the user reads it, causes included.
  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has the kind.
  bool is(ErrorKind kind) const;

  // "Zielordner: %w" with cause "x" gives "Zielordner: x"; the result has the
  // cause's kind so that callers can still compare it, and keeps the cause.
  static Error wrap(std::string_view format, const Error& cause);

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::Plain;
  std::shared_ptr<const Error> cause_;
};

inline Error wrap(std::string_view format, const Error& cause) { return Error::wrap(format, cause); }

// The text of a system error number: the common causes as short German sentences
// ("Kein Speicherplatz mehr frei"), rarer ones as the system says them.
Error systemError(int errnum);

// Fixed errors that callers compare by kind.
Error errTimeout();    // "Zeitüberschreitung – Gerät nicht erreichbar oder keine Antwort"
Error errCancelled();  // "abgebrochen"
Error errNoDialog();   // "kein Dateiauswahl-Dialog verfügbar"

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

}  // namespace base
