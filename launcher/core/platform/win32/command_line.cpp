#include "platform/win32/command_line.hpp"

namespace mh::platform::win32 {

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quotation mark follows them: then each
    // is doubled and the mark itself escaped.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // Doubled before the closing mark, so they stay backslashes.
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::optional<std::wstring> command_line(std::wstring_view program,
                                         const std::vector<std::wstring>& arguments) {
  if (program.empty() || program.find_first_of(std::wstring_view(L"\"\0", 2)) != program.npos) {
    return std::nullopt;
  }
  std::wstring line = L"\"" + std::wstring(program) + L"\"";
  for (const std::wstring& argument : arguments) {
    if (argument.find(L'\0') != std::wstring::npos) return std::nullopt;
    line.push_back(L' ');
    line.append(quote_argument(argument));
  }
  return line;
}

}  // namespace mh::platform::win32
