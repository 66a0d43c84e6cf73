// A child for the tests: reports how it received its command line, as the C
// runtime split it and as CommandLineToArgvW splits it, its working folder and
// whether a handle named by the parent reached it. Each text is written as the
// hex of its UTF-8 bytes, one per line, to the file named by MH_ECHO_FILE or
// else to standard output. It exits with the number of its arguments.
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string hex_utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(size > 0 ? static_cast<std::size_t>(size - 1) : 0, '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  std::string hex;
  char digits[3];
  for (unsigned char c : utf8) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    hex += digits;
  }
  return hex.empty() ? "-" : hex;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string report;
  for (int i = 1; i < argc; ++i) report += "crt " + hex_utf8(argv[i]) + "\n";
  int count = 0;
  if (wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) report += "shell " + hex_utf8(split[i]) + "\n";
    ::LocalFree(split);
  }
  wchar_t folder[MAX_PATH * 4];
  if (::GetCurrentDirectoryW(MAX_PATH * 4, folder) > 0) report += "cwd " + hex_utf8(folder) + "\n";
  wchar_t probe[32];
  if (::GetEnvironmentVariableW(L"MH_ECHO_PROBE", probe, 32) > 0) {
    // The parent's handle is a signalled event: if it arrived here, resetting
    // it succeeds, and the parent sees its event reset.
    const auto value = static_cast<std::uintptr_t>(std::wcstoull(probe, nullptr, 10));
    const bool arrived = ::ResetEvent(reinterpret_cast<HANDLE>(value)) != FALSE;
    report += arrived ? "probe inherited\n" : "probe absent\n";
  }
  wchar_t file[MAX_PATH * 4];
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  bool own = false;
  if (::GetEnvironmentVariableW(L"MH_ECHO_FILE", file, MAX_PATH * 4) > 0) {
    out = ::CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    own = true;
  }
  DWORD written = 0;
  ::WriteFile(out, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  if (own) ::CloseHandle(out);
  return argc - 1;
}
