#pragma once
// The last line of defence: the crash report launcher-hata.txt, panic(), and the
// hook that turns an uncaught exception or a fatal signal into a report followed
// by an immediate, abnormal end of the process.

#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

namespace mh::app {

inline constexpr std::string_view kCrashReportName = "launcher-hata.txt";

// The report's whole text around `message`.
std::string crash_report_text(std::string_view message);

// Where the report goes: the data folder start-up resolved (or "."). Start-up
// sets it once, before install_panic_hook; until then the working folder is
// used.
void set_report_folder(const std::filesystem::path& data_folder);

// The report folder joined with launcher-hata.txt.
std::filesystem::path crash_report_path();

// "panicked at FILE:LINE:COLUMN:\nTEXT"; without text the part from the last ":"
// on is left out.
std::string panic_message(std::string_view text, const std::source_location& where);

// Writes the crash report (parent folders created, every error ignored), then the
// message alone and a line break to standard error.
void write_startup_failure(std::string_view message);

// Writes the report for `text` and ends the process at once with SIGABRT's
// status; nothing unwinds.
[[noreturn]] void panic(std::string_view text,
                        std::source_location where = std::source_location::current());

// Replaces the terminate handler and the handlers of SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT so that each writes the report before the process ends.
// The report's path is fixed here, since a signal handler cannot compute it.
void install_panic_hook();

// Gives the calling thread its own alternate signal stack, so a stack overflow
// on it still reaches the report. install_panic_hook does this for its caller;
// threads the launcher creates call it when they start. The stack is switched
// off and freed when the thread ends.
void install_thread_signal_stack();

}  // namespace mh::app
