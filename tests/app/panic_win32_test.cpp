// The crash report on Windows: a child that faults, panics or lets an
// exception escape writes launcher-hata.txt and ends with the system's code.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/process.hpp"
#include "platform/win32/test_support.hpp"

namespace mh::app {
namespace {

namespace fs = std::filesystem;
using platform::win32::testing::read_file;
using platform::win32::testing::sibling_program;
using platform::win32::testing::TempFolder;

// how is the mode passed to the child. exit_code is its expected exit status, and report_part is a
// piece of text the report must contain.
struct CrashCase {
  std::string how;
  int exit_code;
  std::string report_part;
};

class CrashReport : public ::testing::TestWithParam<CrashCase> {};

// The child gets the data folder and the mode. The folder does not exist beforehand, so reading
// the report also shows it was created.
TEST_P(CrashReport, IsWrittenAndTheProcessEndsAbnormally) {
  TempFolder temp;
  const fs::path folder = temp.path() / "data" / "Morvenhald";
  platform::ProcessRequest request;
  request.program = sibling_program(L"crash_child.exe");
  request.args = {folder.string(), GetParam().how};
  request.working_folder = temp.path();
  auto started = platform::start_process(request);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(platform::wait_for_exit(*started), GetParam().exit_code);
  const std::string report = read_file(folder / "launcher-hata.txt");
  EXPECT_TRUE(report.starts_with("Morven Hald Launcher başlatılamadı.\n\n")) << report;
  EXPECT_NE(report.find(GetParam().report_part), std::string::npos) << report;
  // A panic report also names where the panic happened, as "panicked at" and the child's source
  // file.
  if (GetParam().how == "panic") {
    EXPECT_NE(report.find("panicked at "), std::string::npos) << report;
    EXPECT_NE(report.find("crash_child.cpp:"), std::string::npos) << report;
  }
  EXPECT_TRUE(report.ends_with("Bu dosyayı sunucu yöneticisine iletin.\n")) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashReport,
    ::testing::Values(
        CrashCase{"access", static_cast<int>(0xC0000005),
                  "fatal exception EXCEPTION_ACCESS_VIOLATION (invalid memory reference) at "
                  "address 0x10"},
        CrashCase{"panic", 3, ":\nthe pack table is inconsistent"},
        CrashCase{"throw", 3,
                  "uncaught exception of type std::runtime_error:\nthe socket went away"}));

// A folder sits where the report file should go. The child still exits with 3, and the folder is
// left as it was, still empty.
TEST(CrashReportFile, AFolderAtTheReportsNameIsLeftAndNothingIsWrittenIntoIt) {
  TempFolder temp;
  fs::create_directories(temp.path() / "launcher-hata.txt");
  platform::ProcessRequest request;
  request.program = sibling_program(L"crash_child.exe");
  request.args = {temp.path().string(), "panic"};
  request.working_folder = temp.path();
  auto started = platform::start_process(request);
  ASSERT_TRUE(started);
  EXPECT_EQ(platform::wait_for_exit(*started), 3);
  EXPECT_TRUE(fs::is_directory(temp.path() / "launcher-hata.txt"));
  EXPECT_TRUE(fs::is_empty(temp.path() / "launcher-hata.txt"));
}

}  // namespace
}  // namespace mh::app
