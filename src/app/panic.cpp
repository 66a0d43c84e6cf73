/*
 * Holds the crash report's path in an atomic pointer that is prepared before any fault, so that
 * the fault handlers read it without building paths. set_report_folder or install_panic_hook fill
 * the pointer, and crash_report_path reads it, falling back to the platform's default folder.
 * Panics and uncaught exceptions call enter_panic first, write the report, then end the process
 * through the platform hooks.
 */
#include "app/panic.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <system_error>

#include "app/crash_report.hpp"
#include "app/panic_hooks.hpp"

namespace mh::app {
namespace {

namespace fs = std::filesystem;
using panic_hooks::end_abnormally;
using panic_hooks::enter_panic;
using panic_hooks::PreparedReport;
using panic_hooks::write_stderr_line;

// Once stored, a report is never freed, because a handler may still hold it.
std::atomic<const PreparedReport*> g_prepared{nullptr};

// Each parent is inserted at the front, so the outermost comes first: "data/sub/launcher-hata.txt"
// gives "data", then "data/sub". A root folder is never listed.
const PreparedReport* prepare_report(const fs::path& path) {
  auto report = std::make_unique<PreparedReport>();
  report->path = path.native();
  for (fs::path folder = path.parent_path(); !folder.empty() && folder != folder.root_path();
       folder = folder.parent_path()) {
    report->parents.insert(report->parents.begin(), folder.native());
  }
  return report.release();
}

// If building the message throws, only a fixed line reaches stderr.
[[noreturn]] void on_terminate() {
  enter_panic();
  try {
    write_startup_failure(terminate_message());
  } catch (...) {
    write_stderr_line("uncaught exception");
  }
  end_abnormally();
}

}  // namespace

const PreparedReport* panic_hooks::prepared_report() {
  return g_prepared.load();
}

void set_report_folder(const std::filesystem::path& data_folder) {
  // A report already prepared stays allocated: a fault handler may be reading it.
  g_prepared.store(prepare_report(data_folder / kCrashReportName));
}

std::filesystem::path crash_report_path() {
  // Without a prepared report, the default folder is computed anew on each call.
  if (const PreparedReport* report = g_prepared.load()) return report->path;
  return panic_hooks::default_report_folder() / kCrashReportName;
}

void write_startup_failure(std::string_view message) {
  try {
    const fs::path path = crash_report_path();
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    panic_hooks::write_report_file(path.c_str(), message);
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
    // Building the located message threw, so the bare text is written instead.
    write_startup_failure(text);
  }
  end_abnormally();
}

void install_panic_hook() {
  // A folder already set by set_report_folder is kept; otherwise the default is fixed here, before
  // the handlers go in.
  if (g_prepared.load() == nullptr) g_prepared.store(prepare_report(crash_report_path()));
  std::set_terminate(on_terminate);
  install_thread_signal_stack();
  panic_hooks::install_fault_handler();
}

}  // namespace mh::app
