/*
 * Converts between UTF-8 and the UTF-16 the Windows calls take, and turns system error codes into
 * text. widen refuses input it cannot convert exactly; narrow always returns something, replacing
 * unpaired surrogates with U+FFFD; error_text passes the system message through narrow and appends
 * the numeric code.
 */
#include "platform/win32/text.hpp"

#include <climits>

namespace mh::platform::win32 {

std::optional<std::wstring> widen(std::string_view utf8) {
  // Text with a NUL would be cut short by any call that reads the result as a C string, and a size
  // over INT_MAX cannot be passed as an int; both are refused.
  if (utf8.find('\0') != std::string_view::npos || utf8.size() > INT_MAX) return std::nullopt;
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  // Two passes: the first asks for the output length only, the second fills a buffer of that
  // length.
  const int needed =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  // With MB_ERR_INVALID_CHARS, malformed UTF-8 gives zero here and is refused instead of replaced.
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(),
                            needed) != needed) {
    return std::nullopt;
  }
  return wide;
}

std::string narrow(std::wstring_view utf16) {
  // Unpaired surrogates are replaced here rather than left to the converter,
  // which handles them differently across system versions.
  std::wstring clean;
  clean.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const wchar_t unit = utf16[i];
    // For example, D83D DE00 is a valid pair and is kept, while a lone D800 followed by 'A'
    // becomes U+FFFD then 'A'.
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      clean.push_back(unit);
      clean.push_back(utf16[++i]);
    } else if (high || low) {
      clean.push_back(static_cast<wchar_t>(0xFFFD));
    } else {
      clean.push_back(unit);
    }
  }
  // Empty input, or input too long for an int, gives an empty string.
  if (clean.empty() || clean.size() > INT_MAX) return {};
  const int size = static_cast<int>(clean.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, clean.data(), size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string utf8(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, clean.data(), size, utf8.data(), needed, nullptr, nullptr);
  return utf8;
}

std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer != nullptr ? std::wstring_view(buffer, length) : std::wstring_view());
  // The buffer came from FORMAT_MESSAGE_ALLOCATE_BUFFER, which is freed with LocalFree.
  if (buffer != nullptr) ::LocalFree(buffer);
  // System messages end in a line break, which is trimmed off.
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  // A code with no system message gives, for 12345, "error 12345 (os error 12345)".
  std::string text = message.empty() ? "error " + std::to_string(code) : narrow(message);
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace mh::platform::win32
