// The crash report's hooks on Windows: an unhandled-exception filter stands
// where the fatal-signal handlers stand on Linux. Each writes launcher-hata.txt and ends
// the process at once with the system's code for the fault (the exception code;
// 3, abort's code, for a panic or an uncaught C++ exception).

#include <windows.h>

#include <atomic>

#include "app/crash_report.hpp"
#include "app/panic.hpp"
#include "app/panic_hooks.hpp"

namespace mh::app {
namespace {

using panic_hooks::enter_panic;
using panic_hooks::PreparedReport;
using panic_hooks::write_report_file;
using panic_hooks::write_stderr_line;

constexpr UINT kAbortCode = 3;
// Room left for the filter when a thread's stack has overflowed.
constexpr ULONG kStackGuarantee = 64 * 1024;

// From here to on_unhandled_exception everything also runs after a fault: only
// the system's file calls on paths fixed beforehand; no allocation, no locks.
// The hooks panic_hooks.hpp declares are among them.

void write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

// Opens the report for writing without writing through something planted at
// its name: a reparse point there is opened itself, and it or a folder's other
// kinds of entry removed (the name only) and a new file created in its place.
HANDLE open_report(const wchar_t* path) {
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE file =
      ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, kFlags, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
        info.nNumberOfLinks == 1 && ::SetEndOfFile(file)) {
      return file;
    }
    ::CloseHandle(file);
  }
  if (!::DeleteFileW(path)) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, kFlags, nullptr);
}

// The thread that is writing a report, 0 while nobody panics.
std::atomic<DWORD> g_panicking{0};

[[noreturn]] void end_with_code(UINT code) {
  ::TerminateProcess(::GetCurrentProcess(), code);
  ::ExitProcess(code);
}

std::string_view exception_name(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "EXCEPTION_ACCESS_VIOLATION (invalid memory reference)";
    case EXCEPTION_IN_PAGE_ERROR:
      return "EXCEPTION_IN_PAGE_ERROR (page not readable)";
    case EXCEPTION_STACK_OVERFLOW:
      return "EXCEPTION_STACK_OVERFLOW (stack overflow)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "EXCEPTION_INT_DIVIDE_BY_ZERO (arithmetic error)";
    case EXCEPTION_INT_OVERFLOW:
      return "EXCEPTION_INT_OVERFLOW (arithmetic error)";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "EXCEPTION_PRIV_INSTRUCTION (illegal instruction)";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "EXCEPTION_DATATYPE_MISALIGNMENT (bus error)";
  }
  return "";
}

FaultText exception_message(const EXCEPTION_RECORD* record) {
  FaultText text;
  text.append("fatal exception ");
  const std::string_view name = exception_name(record->ExceptionCode);
  if (name.empty()) {
    text.append_hex(record->ExceptionCode);
  } else {
    text.append(name);
  }
  // An access fault names the address it could not reach.
  if ((record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
       record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
      record->NumberParameters >= 2) {
    text.append(" at address ");
    text.append_hex(record->ExceptionInformation[1]);
  }
  return text;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
  enter_panic();
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  const FaultText text = exception_message(record);
  if (const PreparedReport* report = panic_hooks::prepared_report()) {
    for (const std::wstring& folder : report->parents) ::CreateDirectoryW(folder.c_str(), nullptr);
    write_report_file(report->path.c_str(), text.view());
  }
  write_stderr_line(text.view());
  end_with_code(record->ExceptionCode);
}

// End of the part that runs after a fault.

}  // namespace

void panic_hooks::write_report_file(const wchar_t* path, std::string_view message) {
  const HANDLE file = open_report(path);
  if (file == INVALID_HANDLE_VALUE) return;
  write_all(file, kReportHead);
  write_all(file, message);
  write_all(file, kReportTail);
  ::CloseHandle(file);
}

void panic_hooks::write_stderr_line(std::string_view message) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  write_all(error, message);
  write_all(error, "\n");
}

void panic_hooks::enter_panic() {
  const DWORD self = ::GetCurrentThreadId();
  DWORD expected = 0;
  if (g_panicking.compare_exchange_strong(expected, self)) return;
  if (expected == self) end_with_code(kAbortCode);
  for (;;) ::Sleep(INFINITE);
}

void panic_hooks::end_abnormally() {
  end_with_code(kAbortCode);
}

// The data folder as the process environment gives it, until start-up has
// resolved it: APPDATA's Morvenhald folder, else the working folder.
std::filesystem::path panic_hooks::default_report_folder() {
  if (const wchar_t* appdata = ::_wgetenv(L"APPDATA"); appdata != nullptr && *appdata != L'\0') {
    return std::filesystem::path(appdata) / L"Morvenhald";
  }
  return std::filesystem::path(L".");
}

void panic_hooks::install_fault_handler() {
  ::SetUnhandledExceptionFilter(on_unhandled_exception);
}

void install_thread_signal_stack() {
  ULONG size = kStackGuarantee;
  ::SetThreadStackGuarantee(&size);
}

}  // namespace mh::app
