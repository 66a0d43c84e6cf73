// Start-up on Windows reads its arguments and environment as UTF-8 whatever
// the ANSI code page: a child started as the launcher is, with a data folder,
// a local folder and arguments beyond that code page, reports them back.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"
#include "test_support.hpp"

namespace mh::app {
namespace {

namespace fs = std::filesystem;
using platform::win32::narrow;
using platform::win32::UniqueHandle;
using platform::win32::testing::parse_echo_report;
using platform::win32::testing::read_file;
using platform::win32::testing::sibling_program;
using platform::win32::testing::TempFolder;

// Sets a variable for the cases' children, and restores it when dropped.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t saved[32767];
    const DWORD length = ::GetEnvironmentVariableW(name, saved, 32767);
    if (length > 0) saved_ = std::wstring(saved, length);
    ::SetEnvironmentVariableW(name, value.c_str());
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

TEST(StartupOnWindows, ArgumentsAndTheDataFolderBeyondTheAnsiCodePageRoundTrip) {
  TempFolder folder;
  // Turkish letters (beyond code page 1252) and Chinese ones (beyond any
  // Western code page).
  const fs::path roaming = folder.path() / L"Kullan\u0131c\u0131 \u015f\u011f" / L"\u7528\u6237";
  const fs::path local = folder.path() / L"\u30ed\u30fc\u30ab\u30eb";
  fs::create_directories(roaming);
  ScopedVariable appdata(L"APPDATA", roaming.native());
  ScopedVariable localappdata(L"LOCALAPPDATA", local.native());
  const std::vector<std::string> args{"\u6570\u636e \u015f\u011f.txt", "--serve",
                                      "Kullan\u0131c\u0131 \u015f\u011f"};
  const fs::path output = folder.path() / L"report.txt";
  std::optional<int> status;
  {
    UniqueHandle file(::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    const HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, file.get());
    auto pid = platform::start_process({.program = sibling_program(L"startup_child_win32.exe"),
                                        .args = args,
                                        .working_folder = folder.path()});
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
    ASSERT_TRUE(pid.has_value()) << platform::os_error_text(pid.error());
    status = platform::wait_for_exit(*pid);
  }
  const auto report = parse_echo_report(read_file(output));
  EXPECT_EQ(report.at("arg"), args);
  EXPECT_EQ(report.at("data"),
            std::vector<std::string>{narrow((roaming / L"Morvenhald").native())});
  EXPECT_EQ(report.at("local"), std::vector<std::string>{narrow(local.native())});
  EXPECT_EQ(status, std::optional<int>(0));
  EXPECT_TRUE(fs::is_regular_file(roaming / L"Morvenhald" / L"\u6570\u636e \u015f\u011f.txt"));
}

}  // namespace
}  // namespace mh::app
