// The system's handler for paths and URLs through ShellExecuteExW: a folder
// opens in the file manager, a file in its default program, a URL in the
// browser. The program, search path and wait of the settings are the Linux
// opener's; Windows hands the target over itself.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "base/unicode.hpp"
#include "platform/opener.hpp"
#include "platform/win32/text.hpp"

namespace mh::platform {
namespace {

// Some handlers are COM objects, which need the calling thread in an
// apartment; an apartment the thread already has is kept.
class ComApartment {
 public:
  ComApartment()
      : entered_(SUCCEEDED(
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (entered_) ::CoUninitialize();
  }

 private:
  bool entered_;
};

}  // namespace

std::expected<void, std::string> open_with_system_handler(std::string_view target,
                                                          const OpenerSettings& /*settings*/) {
  const auto wide = win32::widen(target);
  if (target.empty() || target.front() == '-' || !wide) {
    return std::unexpected("the system cannot open \"" + replace_ill_formed_utf8(target) + "\"");
  }
  ComApartment apartment;
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof(request);
  // No dialog of the system's own; the error comes back here. NOASYNC: the
  // hand-over is complete when the call returns, even on a thread that ends.
  request.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  request.lpVerb = L"open";
  request.lpFile = wide->c_str();
  request.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&request)) {
    return std::unexpected("the system cannot open \"" + replace_ill_formed_utf8(target) +
                           "\": " + win32::error_text(::GetLastError()));
  }
  return {};
}

}  // namespace mh::platform
