#include "platform/win32/environment.hpp"

#include <windows.h>

#include <shellapi.h>

#include <mutex>
#include <set>

#include "platform/win32/text.hpp"

namespace mh::platform::win32 {

const char* environment_variable(const char* name) {
  const std::optional<std::wstring> wide_name = widen(name);
  if (!wide_name || wide_name->empty()) return nullptr;
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.assign(length, L'\0');  // the size it needs, its terminator included
  }
  // Values are few and read at start-up; keeping each once lets the lookup
  // answer a plain pointer, as getenv does. Never destroyed: a lookup may run
  // while the process ends.
  static std::mutex lock;
  static auto* const kept = new std::set<std::string, std::less<>>();
  std::lock_guard guard(lock);
  return kept->insert(narrow(value)).first->c_str();
}

std::vector<std::string> command_line_arguments() {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) return arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide[i]));
  ::LocalFree(static_cast<HLOCAL>(wide));
  return arguments;
}

}  // namespace mh::platform::win32
