// The crash report's hooks on Linux: handlers of the fatal signals write the
// report and end the process with the signal's own status.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>

#include "app/crash_report.hpp"
#include "app/panic.hpp"
#include "app/panic_hooks.hpp"

namespace mh::app {
namespace {

using panic_hooks::enter_panic;
using panic_hooks::PreparedReport;
using panic_hooks::write_report_file;
using panic_hooks::write_stderr_line;

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// From here to on_fatal_signal everything also runs inside a signal handler:
// only open, write, close, mkdir, unlink and the like; no allocation, no locks.
// The hooks panic_hooks.hpp declares are among them.

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Whether `fd` is a regular file known by this one name, fit to be overwritten.
bool own_regular_file(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// Opens the report for writing without ever writing through something planted at
// its name: a link is not followed (O_NOFOLLOW), a pipe not waited on
// (O_NONBLOCK), and a link, pipe or second name of another file is removed (the
// name only; what it led to is untouched) and a new file created in its place.
int open_report(const char* path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(path, kFlags, 0644);
  if (fd >= 0 && own_regular_file(fd)) {
    if (::ftruncate(fd, 0) == 0) return fd;
    ::close(fd);
    return -1;
  }
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != ELOOP && errno != ENXIO) {
    return -1;  // a folder in its place, or no folder to write in
  }
  if (::unlink(path) != 0) return -1;
  return ::open(path, kFlags | O_EXCL, 0644);
}

// The thread that is writing a report, 0 while nobody panics.
std::atomic<pid_t> g_panicking{0};

[[noreturn]] void end_with_signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

std::string_view signal_name(int signal_number) {
  switch (signal_number) {
    case SIGSEGV:
      return "SIGSEGV (invalid memory reference)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGFPE:
      return "SIGFPE (arithmetic error)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGABRT:
      return "SIGABRT (abort)";
  }
  return "(unknown)";
}

FaultText signal_message(int signal_number, const siginfo_t* info) {
  FaultText text;
  text.append("fatal signal ");
  text.append(signal_name(signal_number));
  // Only a fault the kernel raised (positive si_code) carries an address.
  if (info != nullptr && info->si_code > 0 &&
      (signal_number == SIGSEGV || signal_number == SIGBUS)) {
    text.append(" at address ");
    text.append_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  return text;
}

void on_fatal_signal(int signal_number, siginfo_t* info, void*) {
  enter_panic();
  const FaultText text = signal_message(signal_number, info);
  if (const PreparedReport* report = panic_hooks::prepared_report()) {
    for (const std::string& folder : report->parents) ::mkdir(folder.c_str(), 0755);
    write_report_file(report->path.c_str(), text.view());
  }
  write_stderr_line(text.view());
  end_with_signal(signal_number);
}

// End of the async-signal-safe part.

// Owns a thread's alternate signal stack and switches it off before freeing it.
struct AlternateStack {
  std::unique_ptr<char[]> memory;
  ~AlternateStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
};

thread_local AlternateStack t_alternate_stack;

}  // namespace

void panic_hooks::write_report_file(const char* path, std::string_view message) {
  const int fd = open_report(path);
  if (fd < 0) return;
  write_all(fd, kReportHead);
  write_all(fd, message);
  write_all(fd, kReportTail);
  ::close(fd);
}

void panic_hooks::write_stderr_line(std::string_view message) {
  write_all(STDERR_FILENO, message);
  write_all(STDERR_FILENO, "\n");
}

void panic_hooks::enter_panic() {
  const pid_t self = ::gettid();
  pid_t expected = 0;
  if (g_panicking.compare_exchange_strong(expected, self)) return;
  if (expected == self) end_with_signal(SIGABRT);
  for (;;) ::pause();
}

void panic_hooks::end_abnormally() {
  end_with_signal(SIGABRT);
}

std::filesystem::path panic_hooks::default_report_folder() {
  return ".";
}

void panic_hooks::install_fault_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kFatalSignals) ::sigaction(signal_number, &action, nullptr);
}

void install_thread_signal_stack() {
  if (t_alternate_stack.memory) return;
  const long wanted = ::sysconf(_SC_SIGSTKSZ);
  const std::size_t size = std::max<std::size_t>(wanted > 0 ? wanted : 0, std::size_t{64} * 1024);
  auto memory = std::make_unique<char[]>(size);
  stack_t stack{};
  stack.ss_sp = memory.get();
  stack.ss_size = size;
  if (::sigaltstack(&stack, nullptr) == 0) t_alternate_stack.memory = std::move(memory);
}

}  // namespace mh::app
