/*
 * Turns a core error into the Turkish text shown on the page, putting a per-kind prefix before the
 * detail.
 */
#include "base/error.hpp"

namespace mh {

std::string format_core_error(const CoreError& error) {
  switch (error.kind) {
    case CoreErrorKind::Network:
      return "ağ hatası: " + error.detail;
    case CoreErrorKind::Io:
      return "dosya hatası: " + error.detail;
    case CoreErrorKind::Json:
      return "manifest okunamadı: " + error.detail;
    case CoreErrorKind::Archive:
      return "arşiv hatası: " + error.detail;
    case CoreErrorKind::Message:
      return error.detail;
    case CoreErrorKind::Integrity:
      // Integrity alone also reads the expected and found values and joins them after the file.
      return "bütünlük hatası: " + error.detail + " beklenen " + error.expected + ", bulunan " +
             error.found;
  }
  // Reached only for a kind value outside the listed cases; the detail is then shown alone.
  return error.detail;
}

}  // namespace mh
