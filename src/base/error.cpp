#include "base/error.h"

#include <system_error>

namespace base {

bool Error::is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

Error Error::wrap(std::string_view format, const Error& cause) {
  std::string text;
  text.reserve(format.size() + cause.text().size());
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'w') {
      text += cause.text();
      ++i;
    } else {
      text += format[i];
    }
  }
  Error e(std::move(text), cause.kind());
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

Error systemError(int errnum) { return Error(std::generic_category().message(errnum)); }

Error errTimeout() {
  return Error("Zeitüberschreitung – Gerät nicht erreichbar oder keine Antwort", ErrorKind::Timeout);
}
Error errCancelled() { return Error("abgebrochen", ErrorKind::Cancelled); }
Error errNoDialog() { return Error("kein Dateiauswahl-Dialog verfügbar", ErrorKind::NoDialog); }

}  // namespace base
