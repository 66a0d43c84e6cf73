// The crash report on Windows: an unhandled-exception filter stands where the
// fatal-signal handlers stand on Linux. Each writes launcher-hata.txt and ends
// the process at once with the system's code for the fault (the exception code;
// 3, abort's code, for a panic or an uncaught C++ exception).

#include <windows.h>

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "app/crash_report.hpp"
#include "app/panic.hpp"

namespace mh::app {
namespace {

namespace fs = std::filesystem;

constexpr UINT kAbortCode = 3;
// Room left for the filter when a thread's stack has overflowed.
constexpr ULONG kStackGuarantee = 64 * 1024;

// From here to on_unhandled_exception everything also runs after a fault: only
// the system's file calls on paths fixed beforehand; no allocation, no locks.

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

void write_report_file(const wchar_t* path, std::string_view message) {
  const HANDLE file = open_report(path);
  if (file == INVALID_HANDLE_VALUE) return;
  write_all(file, kReportHead);
  write_all(file, message);
  write_all(file, kReportTail);
  ::CloseHandle(file);
}

void write_stderr_line(std::string_view message) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  write_all(error, message);
  write_all(error, "\n");
}

struct PreparedReport {
  std::wstring path;
  std::vector<std::wstring> parents;
};

std::atomic<const PreparedReport*> g_prepared{nullptr};

// The thread that is writing a report, 0 while nobody panics.
std::atomic<DWORD> g_panicking{0};

[[noreturn]] void end_abnormally(UINT code) {
  ::TerminateProcess(::GetCurrentProcess(), code);
  ::ExitProcess(code);
}

// Lets one thread write the report. A second panicking thread waits for the
// first to end the process; a panic inside the report writing ends it at once.
void enter_panic() {
  const DWORD self = ::GetCurrentThreadId();
  DWORD expected = 0;
  if (g_panicking.compare_exchange_strong(expected, self)) return;
  if (expected == self) end_abnormally(kAbortCode);
  for (;;) ::Sleep(INFINITE);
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
  if (const PreparedReport* report = g_prepared.load()) {
    for (const std::wstring& folder : report->parents) ::CreateDirectoryW(folder.c_str(), nullptr);
    write_report_file(report->path.c_str(), text.view());
  }
  write_stderr_line(text.view());
  end_abnormally(record->ExceptionCode);
}

// End of the part that runs after a fault.

[[noreturn]] void on_terminate() {
  enter_panic();
  try {
    write_startup_failure(terminate_message());
  } catch (...) {
    write_stderr_line("uncaught exception");
  }
  end_abnormally(kAbortCode);
}

const PreparedReport* prepare_report(const fs::path& path) {
  auto report = std::make_unique<PreparedReport>();
  report->path = path.native();
  for (fs::path folder = path.parent_path(); !folder.empty() && folder != folder.root_path();
       folder = folder.parent_path()) {
    report->parents.insert(report->parents.begin(), folder.native());
  }
  return report.release();
}

// The data folder as the process environment gives it, until start-up has
// resolved it: APPDATA's Morvenhald folder, else the working folder.
fs::path default_report_folder() {
  if (const wchar_t* appdata = ::_wgetenv(L"APPDATA"); appdata != nullptr && *appdata != L'\0') {
    return fs::path(appdata) / L"Morvenhald";
  }
  return fs::path(L".");
}

}  // namespace

void set_report_folder(const std::filesystem::path& data_folder) {
  // A report already prepared stays allocated: the filter may be reading it.
  g_prepared.store(prepare_report(data_folder / kCrashReportName));
}

std::filesystem::path crash_report_path() {
  if (const PreparedReport* report = g_prepared.load()) return report->path;
  return default_report_folder() / kCrashReportName;
}

void write_startup_failure(std::string_view message) {
  try {
    const fs::path path = crash_report_path();
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    write_report_file(path.c_str(), message);
  } catch (...) {
    // Out of memory while building the path: the message still reaches stderr.
  }
  write_stderr_line(message);
}

void panic(std::string_view text, std::source_location where) {
  enter_panic();
  try {
    write_startup_failure(panic_message(text, where));
  } catch (...) {
    write_startup_failure(text);
  }
  end_abnormally(kAbortCode);
}

void install_thread_signal_stack() {
  ULONG size = kStackGuarantee;
  ::SetThreadStackGuarantee(&size);
}

void install_panic_hook() {
  if (g_prepared.load() == nullptr) g_prepared.store(prepare_report(crash_report_path()));
  std::set_terminate(on_terminate);
  install_thread_signal_stack();
  ::SetUnhandledExceptionFilter(on_unhandled_exception);
}

}  // namespace mh::app
