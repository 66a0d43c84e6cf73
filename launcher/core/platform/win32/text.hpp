#pragma once
// UTF-8 texts to and from the UTF-16 the Windows API takes, and the system's
// texts for its error codes.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mh::platform::win32 {

// The UTF-16 form of a UTF-8 text; none when the text is not well-formed UTF-8
// or holds a NUL (neither can name a file or a value).
std::optional<std::wstring> widen(std::string_view utf8);

// The UTF-8 form of a UTF-16 text; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The last error of the calling thread as an error code of the system category.
std::error_code last_error();

// The system's message for a Windows error code, without its line break, then
// " (os error N)".
std::string error_text(DWORD code);

}  // namespace mh::platform::win32
