// The crash report launcher-hata.txt, the panic message and the panic hook's
// paths (panic, uncaught exception, fatal signal), each ending the process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/panic.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using mh::testing::read_file;
using mh::testing::ScopedCwd;
using mh::testing::TempDir;
using mh::testing::write_file;

// The fixed text a report starts and ends with; a report is kHead, then the message, then kTail.
const std::string& kHead = mh::testing::kCrashReportHead;
const std::string& kTail = mh::testing::kCrashReportTail;

std::string report_with(const std::string& message) {
  return kHead + message + kTail;
}

// A trailing newline yields a final empty element, so "a\nb\n" gives {"a", "b", ""}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// A data folder of its own for each test, given as start-up gives it.
class CrashReport : public ::testing::Test {
 protected:
  // Each test gets the "Morvenhald" folder inside its own TempDir; the folder is not created here,
  // since some tests need it missing or replaced by a file.
  CrashReport() { mh::app::set_report_folder(temp_ / "Morvenhald"); }

  fs::path report_file() const { return temp_ / "Morvenhald" / "launcher-hata.txt"; }

  // Writes the report, keeping the echo on standard error out of the test log.
  static void write_quietly(std::string_view message) {
    ::testing::internal::CaptureStderr();
    // Output is captured and discarded; tests that check standard error capture it themselves.
    mh::app::write_startup_failure(message);
    (void)::testing::internal::GetCapturedStderr();
  }

  TempDir temp_;
};

// name labels the generated test and must be a valid test name; message is the report body.
struct ReportCase {
  const char* name;
  std::string message;
};

class CrashReportBytes : public CrashReport, public ::testing::WithParamInterface<ReportCase> {};

// The report file wraps the message in kHead and kTail, while standard error gets the bare message
// plus one newline.
TEST_P(CrashReportBytes, FileHoldsTheMessageBetweenTitleAndHintAndStderrTheMessageAlone) {
  const std::string& message = GetParam().message;
  ::testing::internal::CaptureStderr();
  mh::app::write_startup_failure(message);
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(read_file(report_file()), report_with(message));
  EXPECT_EQ(stderr_text, message + "\n");
}

// The empty case checks that an empty message still writes the head and tail.
INSTANTIATE_TEST_SUITE_P(
    Messages, CrashReportBytes,
    ::testing::Values(ReportCase{"one_line", "WebKitGTK başlatılamadı: no display"},
                      ReportCase{"multi_line", "panicked at src/app/run.cpp:10:5:\nboom"},
                      ReportCase{"three_lines", "first\nsecond\nthird"}, ReportCase{"empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The seven lines come from the title, an empty line, the two message lines, an empty line, the
// hint, and the empty element after the final newline.
TEST_F(CrashReport, OneLinePanicOccupiesTwoLinesWithAnEmptyLineOnEachSide) {
  write_quietly("panicked at src/main.cpp:3:7:\nthe text");
  const std::vector<std::string> lines = lines_of(read_file(report_file()));
  const std::vector<std::string> expected = {"Morven Hald Launcher başlatılamadı.",
                                             "",
                                             "panicked at src/main.cpp:3:7:",
                                             "the text",
                                             "",
                                             "             Bu dosyayı sunucu yöneticisine iletin.",
                                             ""};
  EXPECT_EQ(lines, expected);
  // The hint line is indented by exactly 13 spaces.
  EXPECT_EQ(lines[5].find_first_not_of(' '), 13u);
}

TEST_F(CrashReport, TextIsTheFileContent) {
  write_quietly("x");
  EXPECT_EQ(read_file(report_file()), mh::app::crash_report_text("x"));
}

// If the file were only partly rewritten, the tail of the longer first message would remain after
// "short".
TEST_F(CrashReport, AnOlderReportIsOverwrittenNotAppended) {
  write_quietly("a much longer first message that the second must not leave");
  write_quietly("short");
  EXPECT_EQ(read_file(report_file()), report_with("short"));
}

// set_report_folder is pointed at a path three levels deep that does not exist yet.
TEST_F(CrashReport, MissingParentFoldersAreCreated) {
  const fs::path deep = temp_ / "not" / "there" / "yet";
  mh::app::set_report_folder(deep / "Morvenhald");
  write_quietly("deep");
  EXPECT_EQ(read_file(deep / "Morvenhald" / "launcher-hata.txt"), report_with("deep"));
}

// A directory sits where the report file belongs, so writing fails; the message must still reach
// standard error and the directory must be left in place.
TEST_F(CrashReport, FolderWhereTheFileBelongsStillSendsTheMessageToStderr) {
  fs::create_directories(report_file());
  ::testing::internal::CaptureStderr();
  mh::app::write_startup_failure("cannot write the report");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "cannot write the report\n");
  EXPECT_TRUE(fs::is_directory(report_file()));
}

// The report path is a symbolic link to another file; that file must stay untouched and a regular
// report must replace the link.
TEST_F(CrashReport, ALinkPlantedAtTheReportIsNotWrittenThrough) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  write_file(temp_ / "outside" / "victim.txt", "precious");
  fs::create_directories(report_file().parent_path());
  fs::create_symlink(temp_ / "outside" / "victim.txt", report_file());
  write_quietly("through a link");
  EXPECT_EQ(read_file(temp_ / "outside" / "victim.txt"), "precious");
  EXPECT_FALSE(fs::is_symlink(report_file()));
  EXPECT_EQ(read_file(report_file()), report_with("through a link"));
}

// A dangling link must not cause its target to be created.
TEST_F(CrashReport, ALinkToANameThatDoesNotExistCreatesNothingThere) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  fs::create_directories(report_file().parent_path());
  fs::create_symlink(temp_ / "created-through-the-link", report_file());
  write_quietly("dangling");
  EXPECT_FALSE(fs::exists(temp_ / "created-through-the-link"));
  EXPECT_EQ(read_file(report_file()), report_with("dangling"));
}

// A hard link shares the victim's contents, so writing into the existing file in place would
// change the victim; runs without a skip guard, unlike the symbolic link cases.
TEST_F(CrashReport, ASecondNameOfAnotherFileIsNotOverwritten) {
  write_file(temp_ / "outside" / "victim.txt", "precious");
  fs::create_directories(report_file().parent_path());
  fs::create_hard_link(temp_ / "outside" / "victim.txt", report_file());
  write_quietly("hard link");
  EXPECT_EQ(read_file(temp_ / "outside" / "victim.txt"), "precious");
  EXPECT_EQ(read_file(report_file()), report_with("hard link"));
}

// A FIFO at the report path would block an open for writing until a reader appears; the test
// expects a regular file there afterwards.
TEST_F(CrashReport, APipeAtTheReportIsNotWaitedOn) {
  MH_SKIP_UNLESS(MH_TEST_HAS_FIFOS);
#if MH_TEST_HAS_FIFOS
  fs::create_directories(report_file().parent_path());
  ASSERT_EQ(::mkfifo(report_file().c_str(), 0600), 0);
  write_quietly("pipe");  // returns: nobody reads the pipe
  EXPECT_EQ(read_file(report_file()), report_with("pipe"));
#endif
}

// The data folder path is taken by a file, so no report can be written; the file's contents must
// not change.
TEST_F(CrashReport, FileWhereTheDataFolderBelongsStillSendsTheMessageToStderr) {
  write_file(temp_ / "Morvenhald", "a file, not a folder");
  ::testing::internal::CaptureStderr();
  mh::app::write_startup_failure("no folder");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "no folder\n");
  EXPECT_EQ(read_file(temp_ / "Morvenhald"), "a file, not a folder");
}

TEST(CrashReportWithoutDataFolder, IsWrittenToTheCurrentFolder) {
  TempDir temp;
  // Start-up's folder when there is no data folder.
  mh::app::set_report_folder(".");
  ScopedCwd cwd(temp.path());
  ::testing::internal::CaptureStderr();
  mh::app::write_startup_failure("no data folder");
  (void)::testing::internal::GetCapturedStderr();
  // The path stays relative rather than being resolved against the working directory.
  EXPECT_EQ(mh::app::crash_report_path(), fs::path(".") / "launcher-hata.txt");
  EXPECT_EQ(read_file(temp / "launcher-hata.txt"), report_with("no data folder"));
}

TEST(PanicMessage, NamesFileLineAndColumnThenTheTextOnItsOwnLine) {
  const auto where = std::source_location::current();
  // source_location::current() was taken on the line above, so its line number is one less than
  // this line's.
  const int line = __LINE__ - 1;
  const std::string location =
      std::string(__FILE__) + ":" + std::to_string(line) + ":" + std::to_string(where.column());
  // Guards against a column of 0, which would make the expected text pass without a real column.
  EXPECT_GT(where.column(), 0u);
  EXPECT_EQ(mh::app::panic_message("boom", where), "panicked at " + location + ":\nboom");
  EXPECT_EQ(mh::app::panic_message("two\nlines", where),
            "panicked at " + location + ":\ntwo\nlines");
}

// Uses where.line() rather than __LINE__, so the expectation does not depend on where the call
// sits.
TEST(PanicMessage, WithoutTextEndsAtTheColumn) {
  const auto where = std::source_location::current();
  const std::string message = mh::app::panic_message("", where);
  EXPECT_EQ(message, "panicked at " + std::string(__FILE__) + ":" + std::to_string(where.line()) +
                         ":" + std::to_string(where.column()));
  EXPECT_EQ(message.find('\n'), std::string::npos);
}

// The panic hook's paths end a forked child; on Windows they are tested through
// a child program of their own (panic_win32_test.cpp).
#if MH_TEST_HAS_POSIX_PROCESSES
// Each case runs in a forked child that the panic path ends; the child shares
// the fixture's data folder, so the parent reads the report it left.
class PanicHook : public CrashReport {
 protected:
  // Returns an empty string and records a failure when the file is not kHead plus message plus
  // kTail, so the tests' later checks see an empty message.
  std::string message_in_report() const {
    const std::string report = read_file(report_file());
    if (report.size() < kHead.size() + kTail.size() || !report.starts_with(kHead) ||
        !report.ends_with(kTail)) {
      ADD_FAILURE() << "not a crash report: " << report;
      return {};
    }
    return report.substr(kHead.size(), report.size() - kHead.size() - kTail.size());
  }
};

// A wrapper whose call site, in this file, becomes the panic location that the death test's
// pattern matches.
[[noreturn]] void panic_with(const char* text) {
  mh::app::panic(text);
}

// The regular expression is matched against the child's standard error; the report file is read
// afterwards by this parent process.
TEST_F(PanicHook, PanicWritesItsMessageAndEndsTheProcessWithAbort) {
  EXPECT_EXIT(panic_with("the configuration is broken"), ::testing::KilledBySignal(SIGABRT),
              "panicked at .*crash_report_test\\.cpp:[0-9]+:[0-9]+:\nthe configuration is broken");
  const std::string message = message_in_report();
  EXPECT_TRUE(message.starts_with("panicked at ")) << message;
  EXPECT_TRUE(message.find("crash_report_test.cpp:") != std::string::npos) << message;
  EXPECT_TRUE(message.ends_with(":\nthe configuration is broken")) << message;
}

// An empty text leaves the message at "panicked at file:line:column" with no newline.
TEST_F(PanicHook, PanicWithoutTextWritesOneLine) {
  EXPECT_EXIT(panic_with(""), ::testing::KilledBySignal(SIGABRT), "panicked at ");
  const std::string message = message_in_report();
  EXPECT_TRUE(message.starts_with("panicked at ")) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

// std::_Exit(0) is reached only if the panic did not end the process; the child would then exit
// normally and the signal expectation would fail.
TEST_F(PanicHook, PanicOnAnotherThreadEndsTheWholeProcess) {
  EXPECT_EXIT(
      {
        std::thread([] { mh::app::panic("worker gave up"); }).join();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "worker gave up");
  EXPECT_TRUE(message_in_report().ends_with(":\nworker gave up"));
}

// The hook is installed inside the death test's child, and the exception escapes a worker thread
// rather than the main one.
TEST_F(PanicHook, UncaughtExceptionReportsItsTypeAndWhat) {
  EXPECT_EXIT(
      {
        mh::app::install_panic_hook();
        std::thread([] { throw std::runtime_error("worker failed"); }).join();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "uncaught exception");
  EXPECT_EQ(message_in_report(), "uncaught exception of type std::runtime_error:\nworker failed");
}

// A thrown int has no what(), so the report names only its type.
TEST_F(PanicHook, ThrownNonExceptionReportsItsTypeOnly) {
  EXPECT_EXIT(
      {
        mh::app::install_panic_hook();
        std::thread([] { throw 42; }).join();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "uncaught exception");
  EXPECT_EQ(message_in_report(), "uncaught exception of type int");
}

// Called with no exception in flight, so the hook must report terminate itself rather than an
// exception.
TEST_F(PanicHook, TerminateWithoutExceptionIsReported) {
  EXPECT_EXIT(
      {
        mh::app::install_panic_hook();
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT), "terminate");
  EXPECT_EQ(message_in_report(), "terminate called without an active exception");
}

struct SignalCase {
  int number;
  const char* message;
};

class FatalSignal : public PanicHook, public ::testing::WithParamInterface<SignalCase> {};

// raise delivers the signal synchronously; the child must end by that same signal, so the hook
// must report it and then re-deliver it.
TEST_P(FatalSignal, IsReportedAndEndsTheProcessByThatSignal) {
  const SignalCase c = GetParam();
  EXPECT_EXIT(
      {
        mh::app::install_panic_hook();
        ::raise(c.number);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(c.number), "fatal signal");
  EXPECT_EQ(message_in_report(), c.message);
}

// The generator names each test by the signal's abbreviation, which sigabbrev_np gives without the
// "SIG" prefix.
INSTANTIATE_TEST_SUITE_P(
    Signals, FatalSignal,
    ::testing::Values(SignalCase{SIGSEGV, "fatal signal SIGSEGV (invalid memory reference)"},
                      SignalCase{SIGBUS, "fatal signal SIGBUS (bus error)"},
                      SignalCase{SIGFPE, "fatal signal SIGFPE (arithmetic error)"},
                      SignalCase{SIGILL, "fatal signal SIGILL (illegal instruction)"},
                      SignalCase{SIGABRT, "fatal signal SIGABRT (abort)"}),
    [](const auto& info) { return std::string(sigabbrev_np(info.param.number)); });

// Like the link case for write_startup_failure, but the report is written from the signal handler.
TEST_F(PanicHook, AFatalSignalDoesNotWriteThroughALinkAtTheReport) {
  write_file(temp_ / "outside" / "victim.txt", "precious");
  fs::create_directories(report_file().parent_path());
  fs::create_symlink(temp_ / "outside" / "victim.txt", report_file());
  EXPECT_EXIT(
      {
        mh::app::install_panic_hook();
        ::raise(SIGSEGV);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "fatal signal");
  EXPECT_EQ(read_file(temp_ / "outside" / "victim.txt"), "precious");
  EXPECT_EQ(message_in_report(), "fatal signal SIGSEGV (invalid memory reference)");
}

// Reading address 0x10 is a fault whose address the handler can print, and the expected report
// ends with " at address 0x10".
TEST_F(PanicHook, InvalidMemoryReadIsReportedWithItsAddress) {
  EXPECT_EXIT(
      {
        mh::app::install_panic_hook();
        volatile std::uintptr_t address = 0x10;
        std::_Exit(*reinterpret_cast<volatile int*>(address));
      },
      ::testing::KilledBySignal(SIGSEGV), "fatal signal SIGSEGV");
  EXPECT_EQ(message_in_report(), "fatal signal SIGSEGV (invalid memory reference) at address 0x10");
}

// Never reached: keeps the recursion from being provably endless.
volatile int g_depth_limit = -1;

// Overflows any stack; the volatile frame keeps it from becoming a loop.
int descend(int depth) {
  // g_depth_limit is -1 and depth starts at 0 and only grows, so this return is never taken.
  if (depth == g_depth_limit) return 0;
  // Each call keeps at least 1 KiB of stack, so the stack runs out after a bounded depth.
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return descend(depth + 1) + frame[0];
}

// On the main thread the handler must still run after the stack is exhausted, so the hook must
// give it stack of its own.
TEST_F(PanicHook, StackOverflowStillReachesTheReport) {
  EXPECT_EXIT(
      {
        mh::app::install_panic_hook();
        std::_Exit(descend(0));
      },
      ::testing::KilledBySignal(SIGSEGV), "fatal signal SIGSEGV");
  EXPECT_TRUE(message_in_report().starts_with("fatal signal SIGSEGV (invalid memory reference)"));
}

TEST_F(PanicHook, StackOverflowOnAThreadWithItsOwnSignalStackReachesTheReport) {
  EXPECT_EXIT(
      {
        mh::app::install_panic_hook();
        std::thread([] {
          // A new thread needs its own alternate signal stack for the handler to run after that
          // thread's stack overflows.
          mh::app::install_thread_signal_stack();
          std::_Exit(descend(0));
        }).join();
      },
      ::testing::KilledBySignal(SIGSEGV), "fatal signal SIGSEGV");
  EXPECT_TRUE(message_in_report().starts_with("fatal signal SIGSEGV (invalid memory reference)"));
}

#endif  // MH_TEST_HAS_POSIX_PROCESSES

}  // namespace
