#pragma once
// Inside the crash report: what panic.cpp shares between the systems, and the
// hooks each system's file (panic_linux.cpp, panic_win32.cpp) supplies — its
// report writer, its entry into a panic, its abnormal end and its fault handler.

#include <filesystem>
#include <string_view>
#include <vector>

namespace mh::app::panic_hooks {

// The report's path and its parent folders, outermost first, fixed beforehand
// so that a fault handler need not build paths.
struct PreparedReport {
  std::filesystem::path::string_type path;
  std::vector<std::filesystem::path::string_type> parents;
};

// The report prepared by set_report_folder or install_panic_hook, or null.
// Safe to call from a fault handler.
const PreparedReport* prepared_report();

// The hooks of each system. The first four also run after a fault, so they
// neither allocate nor lock.

// Writes the report's frame around `message` to `path`, never through a link
// or anything else planted at its name; every error is ignored.
void write_report_file(const std::filesystem::path::value_type* path, std::string_view message);
// `message` and a line break to standard error.
void write_stderr_line(std::string_view message);
// Lets one thread write the report. A second panicking thread waits for the
// first to end the process; a panic inside the report writing ends it at once.
void enter_panic();
// Ends the process at once with abort's status; nothing unwinds.
[[noreturn]] void end_abnormally();

// Where the report goes until start-up has resolved the data folder.
std::filesystem::path default_report_folder();
// Installs the handler that turns a fault into a report.
void install_fault_handler();

}  // namespace mh::app::panic_hooks
