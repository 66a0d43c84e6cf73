/*
 * Tests how programs are started: argument quoting by the command-line rules, refusal of lines
 * that cannot be written, and start_process itself. run_echo copies the echo child into a folder
 * with a space and a non-ASCII letter, redirects the launcher's standard output to a file, starts
 * the child and parses its report, so each test compares the arguments, working folder or handle
 * inheritance the child saw. The last two cases check that failures carry the system's error code
 * and text.
 */
#include "platform/process.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/command_line.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"
#include "test_support.hpp"

namespace mh::platform {
namespace {

namespace fs = std::filesystem;
using win32::UniqueHandle;
using win32::testing::parse_echo_report;
using win32::testing::read_file;
using win32::testing::sibling_program;
using win32::testing::TempFolder;

// One expectation: an argument as given and exactly how it must appear on the command line.
struct QuotingCase {
  std::wstring argument;
  std::wstring written;
};

TEST(CommandLineQuoting, WritesEachArgumentByTheWindowsRules) {
  // Quotes are added only for empty arguments or ones with a space, tab or newline; backslashes
  // double only before a quote. In two\\"quote the two backslashes before the quote become 2 * 2 +
  // 1 = 5, and "space then trailing\" gets its final backslash doubled before the closing quote.
  const QuotingCase cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"new\nline", L"\"new\nline\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"back\\slash", L"back\\slash"},
      {L"trailing\\", L"trailing\\"},
      {L"space then trailing\\", L"\"space then trailing\\\\\""},
      {L"two\\\\\"quote", L"\"two\\\\\\\\\\\"quote\""},
      {L"\\\\server\\share\\", L"\\\\server\\share\\"},
      {L"%PATH%", L"%PATH%"},
      {L"C:\\Program Files\\Java\\bin\\javaw.exe", L"\"C:\\Program Files\\Java\\bin\\javaw.exe\""},
  };
  for (const QuotingCase& c : cases) {
    // The argument is narrowed to UTF-8 so a failing case is named in the message.
    EXPECT_EQ(win32::quote_argument(c.argument), c.written) << win32::narrow(c.argument);
  }
}

TEST(CommandLineQuoting, PutsTheProgramInQuotesWithoutEscapes) {
  // The program path keeps its single trailing backslash inside quotes, because the program name
  // is read up to the next quote without backslash escapes.
  EXPECT_EQ(win32::command_line(L"C:\\Java Home\\bin\\", {L"a b", L"c"}),
            std::optional<std::wstring>(L"\"C:\\Java Home\\bin\\\" \"a b\" c"));
}

TEST(CommandLineQuoting, RefusesWhatNoCommandLineCanCarry) {
  // A quote in the program path, an empty program and a null inside an argument are each refused
  // with nullopt.
  EXPECT_EQ(win32::command_line(L"C:\\a\"b.exe", {}), std::nullopt);
  EXPECT_EQ(win32::command_line(L"", {}), std::nullopt);
  EXPECT_EQ(win32::command_line(L"C:\\a.exe", {std::wstring(L"nul\0inside", 10)}), std::nullopt);
}

// Sends the launcher's standard output to a file while a child starts.
class OutputToFile {
 public:
  // The echo child writes its report to standard output, so run_echo captures it by pointing the
  // launcher's standard output at this file while the child starts.
  explicit OutputToFile(const fs::path& file)
      : file_(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)),
        saved_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, file_.get());
  }
  OutputToFile(const OutputToFile&) = delete;
  OutputToFile& operator=(const OutputToFile&) = delete;
  // Runs before file_ is destroyed, so standard output is restored before the file handle closes.
  ~OutputToFile() { ::SetStdHandle(STD_OUTPUT_HANDLE, saved_); }

 private:
  UniqueHandle file_;
  // Not owned: it is only put back, never closed.
  HANDLE saved_;
};

// The echo child copied into a folder whose name has a space and a letter
// beyond ASCII, started with `args`; its report and exit status.
struct EchoRun {
  std::optional<int> status;
  std::map<std::string, std::vector<std::string>> report;
};

EchoRun run_echo(const TempFolder& folder, const std::vector<std::string>& args,
                 const fs::path& working_folder) {
  // The space and the non-ASCII letter make the program path itself need quoting and UTF-16
  // conversion.
  const fs::path programs = folder.path() / L"child programs \u00e7";
  fs::create_directories(programs);
  const fs::path program = programs / L"echo_args.exe";
  std::error_code copied;
  fs::copy_file(sibling_program(L"echo_args.exe"), program, fs::copy_options::overwrite_existing,
                copied);
  // A failed copy is recorded but the run goes on, so start_process reports its own error too.
  EXPECT_FALSE(copied) << copied.message();
  const fs::path output = folder.path() / L"report.txt";
  EchoRun run;
  {
    OutputToFile redirect(output);
    auto pid = start_process({.program = program, .args = args, .working_folder = working_folder});
    if (!pid) {
      ADD_FAILURE() << os_error_text(pid.error());
      return run;
    }
    // Stays empty if waiting fails; tests compare it as an optional.
    run.status = wait_for_exit(*pid);
  }
  run.report = parse_echo_report(read_file(output));
  return run;
}

TEST(StartProcess, DeliversEveryArgumentAsGivenToBothCommandLineReaders) {
  TempFolder folder;
  const std::vector<std::string> args{
      "plain",
      "",
      "two words",
      "tab\there",
      "say \"hi\"",
      "\"",
      "\\\"",
      "trailing\\",
      "space then trailing\\",
      "two\\\\\"quote",
      "a\"b c\"d",
      "%PATH%",
      "-Dmorvenhald.kiosk=true",
      "{\"json\": [1, 2]}",
      "\xc3\xbc\xc3\xb1\xc3\xaf \xc4\x9f\xc5\x9f",  // letters beyond ASCII
      "\xf0\x9f\x98\x80",                           // beyond the basic plane
      "new\nline",
  };
  const EchoRun run = run_echo(folder, args, folder.path());
  // The echo child exits with its argument count, 17 here; "crt" and "shell" are its two readings
  // of the command line.
  EXPECT_EQ(run.status, std::optional<int>(static_cast<int>(args.size())));
  EXPECT_EQ(run.report.at("crt"), args);
  EXPECT_EQ(run.report.at("shell"), args);
}

TEST(StartProcess, StartsTheChildInItsWorkingFolder) {
  TempFolder folder;
  // The dotless i checks a non-ASCII working folder.
  const fs::path game = folder.path() / L"game \u0131";
  fs::create_directories(game);
  const EchoRun run = run_echo(folder, {"x"}, game);
  ASSERT_EQ(run.report.count("cwd"), 1u);
  // The folder comes back as UTF-8, is widened again and must equal the path given.
  EXPECT_EQ(fs::path(win32::widen(run.report.at("cwd").front()).value()), game);
}

TEST(StartProcess, PassesNoHandleButTheStandardStreams) {
  TempFolder folder;
  // An inheritable, signalled event: a child that receives it can reset it.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle event(::CreateEventW(&inheritable, TRUE, TRUE, nullptr));
  ASSERT_TRUE(event);
  // The handle value is sent as a decimal number; an inherited handle keeps the same value in the
  // child, so the child could reset the event.
  const auto value = std::to_wstring(reinterpret_cast<std::uintptr_t>(event.get()));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MH_ECHO_PROBE", value.c_str()));
  const EchoRun run = run_echo(folder, {}, folder.path());
  ::SetEnvironmentVariableW(L"MH_ECHO_PROBE", nullptr);
  // "absent" together with the event still signalled shows the handle never reached the child.
  EXPECT_EQ(run.report.at("probe"), std::vector<std::string>{"absent"});
  EXPECT_EQ(::WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST(StartProcess, TheHandleProbeSeesAHandleThatIsInherited) {
  // The probe itself: a child started with every inheritable handle gets it.
  TempFolder folder;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle event(::CreateEventW(&inheritable, TRUE, TRUE, nullptr));
  const auto value = std::to_wstring(reinterpret_cast<std::uintptr_t>(event.get()));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MH_ECHO_PROBE", value.c_str()));
  std::wstring line = L"\"" + sibling_program(L"echo_args.exe").native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  // Passing TRUE for handle inheritance hands every inheritable handle to this child, unlike
  // start_process.
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &started));
  ::SetEnvironmentVariableW(L"MH_ECHO_PROBE", nullptr);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  // WAIT_TIMEOUT means the child reset the event, so the probe works and the "absent" of the
  // previous test is meaningful.
  EXPECT_EQ(::WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(StartProcess, ReportsAMissingProgramWithTheSystemsText) {
  TempFolder folder;
  auto pid = start_process(
      {.program = folder.path() / L"missing.exe", .args = {}, .working_folder = folder.path()});
  ASSERT_FALSE(pid.has_value());
  // ERROR_FILE_NOT_FOUND is code 2, which the text must carry at its end.
  EXPECT_EQ(pid.error().value(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(os_error_text(pid.error()).ends_with(" (os error 2)")) << os_error_text(pid.error());
}

TEST(StartProcess, RefusesAnArgumentThatIsNotText) {
  TempFolder folder;
  auto pid = start_process({.program = sibling_program(L"echo_args.exe"),
                            .args = {"bad \xff byte"},
                            .working_folder = folder.path()});
  ASSERT_FALSE(pid.has_value());
  // 0xff is not valid UTF-8, so the argument cannot become UTF-16 and the conversion error is
  // returned.
  EXPECT_EQ(pid.error().value(), ERROR_NO_UNICODE_TRANSLATION);
}

}  // namespace
}  // namespace mh::platform
