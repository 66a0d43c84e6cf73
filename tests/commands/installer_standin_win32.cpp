// Stands in for the release's installer in the Windows self-update tests. The
// launcher saves it and starts it in quiet mode; it waits (at most 30 s) for
// the process that started it to end, then replaces the file named by
// MH_STANDIN_REPLACES with the text "replaced by the installer\n", as a real
// installer replaces the launcher. It writes what it saw to the file named by
// MH_STANDIN_REPORT, one line each: "arg <text>" per argument, "cwd <folder>",
// "parent ended" or "parent running", "replaced" or "not replaced: <code>",
// and "done".
#include <windows.h>

#include <tlhelp32.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
  }
  return out;
}

std::wstring variable(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

DWORD parent_id() {
  const DWORD own = ::GetCurrentProcessId();
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  DWORD parent = 0;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == own) parent = entry.th32ParentProcessID;
  }
  ::CloseHandle(snapshot);
  return parent;
}

// Whether the process that started this one has ended within 30 s; one that
// cannot be opened any more has ended.
bool parent_ended() {
  const DWORD parent = parent_id();
  if (parent == 0) return false;
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, parent);
  if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = ::WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// Writes the marker over `target`, trying again for a while when the file is
// still held; 0 or the system's error code.
DWORD replace(const std::wstring& target) {
  const std::string marker = "replaced by the installer\n";
  DWORD error = ERROR_FILE_NOT_FOUND;
  for (int attempt = 0; attempt < 100; ++attempt) {
    HANDLE file = ::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      const BOOL ok =
          ::WriteFile(file, marker.data(), static_cast<DWORD>(marker.size()), &written, nullptr);
      error = ok && written == marker.size() ? 0 : ::GetLastError();
      ::CloseHandle(file);
      return error;
    }
    error = ::GetLastError();
    ::Sleep(100);
  }
  return error;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string report;
  for (int i = 1; i < argc; ++i) report += "arg " + utf8(argv[i]) + "\n";
  wchar_t folder[MAX_PATH * 4];
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
  report += "cwd " + utf8(std::wstring(folder, length)) + "\n";
  report += parent_ended() ? "parent ended\n" : "parent running\n";
  const std::wstring target = variable(L"MH_STANDIN_REPLACES");
  const DWORD error = target.empty() ? ERROR_INVALID_PARAMETER : replace(target);
  report +=
      error == 0 ? std::string("replaced\n") : "not replaced: " + std::to_string(error) + "\n";
  report += "done\n";
  HANDLE out = ::CreateFileW(variable(L"MH_STANDIN_REPORT").c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  ::WriteFile(out, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  ::CloseHandle(out);
  return error == 0 ? 0 : 1;
}
