/*
 * Checks the argument vector that quiet_installer_command builds for each installer kind. In each
 * case table, the placeholders PACKAGE and MSIEXEC are swapped for real paths before comparing.
 * The folder name holds a space and a non-ASCII letter.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "updater/installer.hpp"

namespace mh::updater {
namespace {

struct QuietCase {
  std::string kind;
  std::vector<std::string> command;
};

class QuietInstaller : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietInstaller, RunsWithoutUserInterface) {
  const std::filesystem::path folder = std::filesystem::path("C:") / "Temp" / "update é";
  const std::filesystem::path system = std::filesystem::path("C:") / "Windows" / "System32";
  auto expected = GetParam().command;
  for (std::string& part : expected) {
    // The expected parts come from path::string on the same paths the call receives, so the
    // comparison holds whatever separator the platform uses.
    if (part == "PACKAGE") part = (folder / "setup").string();
    if (part == "MSIEXEC") part = (system / "msiexec.exe").string();
  }
  EXPECT_EQ(quiet_installer_command(GetParam().kind, folder / "setup", system), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, QuietInstaller,
    ::testing::Values(QuietCase{"nsis", {"PACKAGE", "/S"}},
                      QuietCase{"msi", {"MSIEXEC", "/i", "PACKAGE", "/quiet", "/norestart"}}));

}  // namespace
}  // namespace mh::updater
