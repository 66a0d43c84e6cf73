// The hand-over to the Windows installer: the echo child stands in for the
// release's installer and reports how it was started.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/process.hpp"
#include "platform/win32/test_support.hpp"
#include "updater/installer.hpp"
#include "updater/update_manifest.hpp"

namespace mh::updater {
namespace {

namespace fs = std::filesystem;
using platform::win32::testing::parse_echo_report;
using platform::win32::testing::read_file;
using platform::win32::testing::sibling_program;
using platform::win32::testing::TempFolder;
using platform::win32::testing::UninstallEntries;

TEST(QuietInstallerHandOver, StartsTheSavedInstallerSilentlyInAFolderOfItsOwn) {
  TempFolder temp;
  const std::string package = read_file(sibling_program(L"echo_args.exe"));
  ASSERT_FALSE(package.empty());
  const fs::path report = temp.path() / "report.txt";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MH_ECHO_FILE", report.c_str()));

  auto started = start_quiet_installer("nsis", package, temp.path());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(platform::wait_for_exit(*started), 1);  // the echo child exits with its argument count
  ::SetEnvironmentVariableW(L"MH_ECHO_FILE", nullptr);

  auto echoed = parse_echo_report(read_file(report));
  EXPECT_EQ(echoed["crt"], std::vector<std::string>{"/S"});
  EXPECT_EQ(echoed["shell"], std::vector<std::string>{"/S"});
  // The installer sits alone in a new folder below the temporary root and runs there.
  ASSERT_EQ(echoed["cwd"].size(), 1u);
  const fs::path folder = fs::u8path(echoed["cwd"][0]);
  EXPECT_EQ(fs::canonical(folder.parent_path()), fs::canonical(temp.path()));
  EXPECT_TRUE(folder.filename().wstring().starts_with(L"morvenhald-update-"));
  EXPECT_EQ(read_file(folder / "morvenhald-launcher-setup.exe"), package);
}

TEST(QuietInstallerHandOver, AnEmptyPackageOrAnUnwritableRootStartsNothing) {
  TempFolder temp;
  EXPECT_FALSE(start_quiet_installer("nsis", "", temp.path()));
  { std::ofstream file(temp.path() / "a-file"); }
  auto started = start_quiet_installer("nsis", "MZ", temp.path() / "a-file");
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("no folder for the installer"), std::string::npos)
      << started.error();
}

TEST(QuietInstallerHandOver, TheRunningExecutableIsThisProgram) {
  auto running = running_executable();
  ASSERT_TRUE(running) << running.error();
  EXPECT_EQ(running->filename(), "win32_updater_test.exe");
}

// The user's uninstall entry for this program's folder, as the installers
// write it, decides which package the running copy asks for.
TEST(RunningTarget, AsksForThePackageOfTheInstallerThatInstalledItsFolder) {
  auto running = running_executable();
  ASSERT_TRUE(running) << running.error();
  const std::wstring folder = running->parent_path().native() + L"\\";
  const std::vector<std::string> msi_keys{"windows-x86_64-msi", "windows-x86_64"};
  const std::vector<std::string> nsis_keys{"windows-x86_64-nsis", "windows-x86_64"};
  {
    UninstallEntries entries(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    ASSERT_TRUE(entries.add(L"MorvenHaldUpdaterTest", folder, 1));
    const UpdateTarget target = running_target();
    EXPECT_EQ(target.os, "windows");
    EXPECT_EQ(target.installer_kind, "msi");
    EXPECT_EQ(target_keys(target), msi_keys);

    ASSERT_TRUE(entries.add(L"MorvenHaldUpdaterTest", folder, std::nullopt));
    EXPECT_EQ(running_target().installer_kind, "nsis");
    ASSERT_TRUE(
        entries.add(L"MorvenHaldUpdaterTest", running->parent_path().native() + L"-elsewhere", 1));
    EXPECT_EQ(running_target().installer_kind, "nsis");
  }
  // No entry names the folder: a portable copy asks for the NSIS package.
  EXPECT_EQ(target_keys(running_target()), nsis_keys);
}

}  // namespace
}  // namespace mh::updater
