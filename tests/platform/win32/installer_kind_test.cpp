// The installer kind read from uninstall entries written below a test key of
// the user's registry, in the forms installers leave them.
#include "platform/win32/installer_kind.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace mh::platform::win32 {
namespace {

namespace fs = std::filesystem;
using testing::UninstallEntries;

// The launcher's folder, which each uninstall entry's location is matched against.
const fs::path kFolder = L"C:\\Program Files\\Morven Hald Launcher";

// The process id in the key name keeps concurrent runs apart.
std::wstring test_key(const wchar_t* name) {
  return std::wstring(L"Software\\MorvenHaldTest-") + name + L"-" +
         std::to_wstring(::GetCurrentProcessId());
}

std::vector<UninstallRoot> roots_of(std::initializer_list<const UninstallEntries*> entries) {
  std::vector<UninstallRoot> roots;
  for (const UninstallEntries* each : entries) {
    // Roots are searched in the order given, all under the user's registry.
    roots.push_back({.root = HKEY_CURRENT_USER, .key = each->key(), .view = 0});
  }
  return roots;
}

// With no windows_installer, no WindowsInstaller value is written. The type chooses REG_SZ or
// REG_EXPAND_SZ for the location.
struct Entry {
  std::wstring name;
  std::wstring location;
  std::optional<DWORD> windows_installer;
  DWORD type = REG_SZ;
};

struct Case {
  const char* what;
  std::vector<Entry> entries;
  std::string_view kind;
};

class InstallerKindOfEntries : public ::testing::TestWithParam<Case> {};

TEST_P(InstallerKindOfEntries, IsTheKindOfTheEntryNamingTheFolder) {
  const Case& c = GetParam();
  UninstallEntries entries(test_key(L"uninstall"), /*remove_key=*/true);
  // Only the expandable-location case reads this variable. It is set for every case and removed
  // afterwards.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MH_TEST_PROGRAMS", L"C:\\Program Files"));
  for (const Entry& entry : c.entries) {
    ASSERT_TRUE(entries.add(entry.name, entry.location, entry.windows_installer, entry.type));
  }
  EXPECT_EQ(installer_kind(kFolder, roots_of({&entries})), c.kind) << c.what;
  ::SetEnvironmentVariableW(L"MH_TEST_PROGRAMS", nullptr);
}

const std::wstring kOther = L"C:\\Program Files\\Another Program";

// Only a matching entry with WindowsInstaller 1 gives "msi". Matching ignores case, a trailing
// slash, forward slashes and quotes, and expands variables. A parent folder, another program or a
// longer name never matches, and no entry gives "nsis".
INSTANTIATE_TEST_SUITE_P(
    Entries, InstallerKindOfEntries,
    ::testing::Values(
        Case{"an MSI package's entry", {{L"{6B1F-MSI}", kFolder.native(), 1}}, "msi"},
        Case{
            "an NSIS installer's entry", {{L"Morven Hald Launcher", kFolder.native(), {}}}, "nsis"},
        Case{"WindowsInstaller 0", {{L"Morven Hald Launcher", kFolder.native(), 0}}, "nsis"},
        Case{"no entry at all", {}, "nsis"},
        Case{"another case and a trailing backslash",
             {{L"{6B1F-MSI}", L"c:\\PROGRAM FILES\\morven hald launcher\\", 1}},
             "msi"},
        Case{"forward slashes and quotes",
             {{L"{6B1F-MSI}", L"\"C:/Program Files/Morven Hald Launcher/\"", 1}},
             "msi"},
        Case{"another program's MSI entries, a parent and a longer name",
             {{L"{0001-OTHER}", kOther, 1},
              {L"{0002-PARENT}", L"C:\\Program Files", 1},
              {L"{0003-LONGER}", kFolder.native() + L" Beta", 1}},
             "nsis"},
        Case{"the launcher's entry after another program's",
             {{L"{0001-OTHER}", kOther, {}}, {L"{6B1F-MSI}", kFolder.native(), 1}},
             "msi"},
        Case{"an expandable location",
             {{L"{6B1F-MSI}", L"%MH_TEST_PROGRAMS%\\Morven Hald Launcher", 1, REG_EXPAND_SZ}},
             "msi"}));

TEST(InstallerKind, TheFirstRootWithAnEntryForTheFolderDecides) {
  // The user's NSIS entry comes before a machine-wide MSI entry for the same
  // folder: the NSIS one is recognised as the launcher's and decides.
  UninstallEntries user(test_key(L"user"), /*remove_key=*/true);
  UninstallEntries machine(test_key(L"machine"), /*remove_key=*/true);
  ASSERT_TRUE(user.add(L"Morven Hald Launcher", kFolder.native(), {}));
  ASSERT_TRUE(machine.add(L"{6B1F-MSI}", kFolder.native(), 1));
  // Swapping the order of the roots changes the answer, so the first root holding a matching entry
  // decides.
  EXPECT_EQ(installer_kind(kFolder, roots_of({&user, &machine})), "nsis");
  EXPECT_EQ(installer_kind(kFolder, roots_of({&machine, &user})), "msi");
}

TEST(InstallerKind, ARootThatDoesNotExistIsPassedOver) {
  UninstallEntries missing(test_key(L"missing"), /*remove_key=*/true);
  UninstallEntries present(test_key(L"present"), /*remove_key=*/true);
  ASSERT_TRUE(present.add(L"{6B1F-MSI}", kFolder.native(), 1));
  // The first root has no entries added, so the search moves on to the second, which gives "msi".
  EXPECT_EQ(installer_kind(kFolder, roots_of({&missing, &present})), "msi");
}

}  // namespace
}  // namespace mh::platform::win32
