/*
 * Builds the error values and searches their chains of causes. wrap() links a new error to a copy
 * of its cause, and is() walks those links from the outermost error inwards.
 */
#include "base/error.h"

#include <cerrno>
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
    // With "Datei: %w" and cause "x", the match at i = 7 appends "x" and the extra ++i skips the
    // w, giving "Datei: x". A % before anything else, or at the end, is copied as it stands.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'w') {
      text += cause.text();
      ++i;
    } else {
      text += format[i];
    }
  }
  Error e(std::move(text), cause.kind());
  // A copy, so the result does not depend on how long the caller's error lives; deeper causes are
  // shared, not copied.
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

// Each result has kind Plain, even for ENOENT and EEXIST, so a caller that wants Missing or Exists
// must set that kind itself.
Error systemError(int errnum) {
  // The causes users meet, in their words; anything rarer as the system says it.
  switch (errnum) {
    case ENOSPC:
      return Error("Kein Speicherplatz mehr frei");
#ifdef EDQUOT
    case EDQUOT:
      return Error("Das Speicherkontingent ist aufgebraucht");
#endif
    case EACCES:
    case EPERM:
      return Error("Keine Berechtigung");
    case EROFS:
      return Error("Der Datenträger ist schreibgeschützt");
    case ENOENT:
      return Error("nicht gefunden");
    case ENOTDIR:
      return Error("Ein Teil des Pfads ist kein Ordner");
    case EISDIR:
      return Error("Das ist ein Ordner");
    case EEXIST:
      return Error("Der Name ist schon vergeben");
    case ENAMETOOLONG:
      return Error("Der Name ist zu lang");
    case EBUSY:
    case ETXTBSY:
      return Error("Die Datei wird von einem anderen Programm verwendet");
    case EIO:
      return Error("Fehler beim Lesen oder Schreiben des Datenträgers");
    case EMFILE:
    case ENFILE:
      return Error("Zu viele offene Dateien");
    default:
      return Error(std::generic_category().message(errnum));
  }
}

Error errTimeout() {
  return Error("Zeitüberschreitung – Gerät nicht erreichbar oder keine Antwort", ErrorKind::Timeout);
}
Error errCancelled() { return Error("abgebrochen", ErrorKind::Cancelled); }
Error errNoDialog() { return Error("kein Dateiauswahl-Dialog verfügbar", ErrorKind::NoDialog); }

}  // namespace base
