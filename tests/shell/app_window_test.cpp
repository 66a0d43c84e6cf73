// The page's browser window: where a browser is looked for, the arguments it
// is started with, and (on Windows) the registered programs and the start
// itself, with the echo child standing in for the browser.
#include "shell/app_window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/process.hpp"
#include "test_support.hpp"
#endif

namespace mh::shell {
namespace {

namespace fs = std::filesystem;

// The expected list shows the order browser_candidates builds: every registered msedge.exe, then
// msedge.exe under each program folder in the order given, then the same two steps for chrome.exe.
// The empty folder and the empty chrome registration add nothing, so three folders and three
// registrations give six candidates.
TEST(BrowserCandidates, EdgeComesBeforeChromeAndRegisteredBeforeInstalled) {
  const BrowserPlaces places{.program_folders = {fs::path("C:/Program Files"), fs::path(),
                                                 fs::path("C:/Users/o/AppData/Local")},
                             .edge_registered = {fs::path("D:/edge/msedge.exe")},
                             .chrome_registered = {fs::path("D:/chrome/chrome.exe"), fs::path()}};
  // Each program folder is joined with this relative path, e.g. C:/Program
  // Files/Microsoft/Edge/Application/msedge.exe.
  const fs::path edge = fs::path("Microsoft") / "Edge" / "Application" / "msedge.exe";
  const fs::path chrome = fs::path("Google") / "Chrome" / "Application" / "chrome.exe";
  const std::vector<fs::path> expected = {
      fs::path("D:/edge/msedge.exe"),
      fs::path("C:/Program Files") / edge,
      fs::path("C:/Users/o/AppData/Local") / edge,
      fs::path("D:/chrome/chrome.exe"),
      fs::path("C:/Program Files") / chrome,
      fs::path("C:/Users/o/AppData/Local") / chrome,
  };
  EXPECT_EQ(browser_candidates(places), expected);
}

// The arguments come in a fixed order: the address behind --app=, the size as width,height, the
// profile behind --user-data-dir=, then two fixed switches.
TEST(AppWindowArguments, ShowTheAddressAloneInAWindowOfItsSizeWithItsOwnProfile) {
  const fs::path profile = fs::path("profiles") / "app-window";
  // The profile enters the argument as its UTF-8 bytes, copied char by char from the u8string, so
  // a non-ASCII folder name keeps its bytes.
  const std::u8string profile_text = profile.u8string();
  const std::vector<std::string> expected = {
      "--app=http://127.0.0.1:5000/?open=abc",
      "--window-size=1180,740",
      "--user-data-dir=" + std::string(profile_text.begin(), profile_text.end()),
      "--no-first-run",
      "--no-default-browser-check",
  };
  EXPECT_EQ(app_window_arguments("http://127.0.0.1:5000/?open=abc", profile, 1180, 740), expected);
}

// Each test gets a fresh folder under the temp folder, named by gtest's random seed and the test
// name, so different tests never share one.
class BrowserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("mh-app-window-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same seed and name before the test writes
    // into it.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // The error_code overload keeps TearDown from throwing when the folder cannot be removed.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Creates root_/folder/program and its parent folders with a few bytes in it, so the path is an
  // existing regular file, and returns that path.
  fs::path install(const fs::path& folder, const fs::path& program) {
    const fs::path path = root_ / folder / program;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "program";
    return path;
  }

  fs::path root_;
};

// At first only x86 holds a browser, so the search passes both msedge.exe candidates and returns
// chrome.exe. Once msedge.exe appears in a third folder it wins although that folder was added
// last, because every msedge.exe candidate precedes every chrome.exe one.
TEST_F(BrowserFolders, FindsTheFirstInstalledBrowser) {
  const fs::path chrome =
      install("x86", fs::path("Google") / "Chrome" / "Application" / "chrome.exe");
  BrowserPlaces places{.program_folders = {root_ / "pf", root_ / "x86"}};
  EXPECT_EQ(find_app_browser(places), chrome);
  const fs::path edge =
      install("local", fs::path("Microsoft") / "Edge" / "Application" / "msedge.exe");
  places.program_folders.push_back(root_ / "local");
  EXPECT_EQ(find_app_browser(places), edge);
}

TEST_F(BrowserFolders, PassesOverWhatIsNoFileAndRelativeRegistrations) {
  // A folder where the program belongs, a registration that names nothing and
  // one relative to wherever the launcher runs are all passed over.
  fs::create_directories(root_ / "pf" / "Microsoft" / "Edge" / "Application" / "msedge.exe");
  const BrowserPlaces places{.program_folders = {root_ / "pf"},
                             .edge_registered = {root_ / "gone.exe", fs::path("msedge.exe")}};
  EXPECT_EQ(find_app_browser(places), std::nullopt);
}

#ifdef _WIN32
using platform::win32::testing::parse_echo_report;
using platform::win32::testing::read_file;
using platform::win32::testing::sibling_program;
using platform::win32::testing::TempFolder;

// The echo program, copied in as msedge.exe, writes what it received to the file MH_ECHO_FILE
// names and exits with 5. The test checks that the arguments arrive exactly as built, the quoted
// address as one, and that starting the browser created the non-ASCII profile folder.
TEST(AppWindowStart, StartsTheBrowserWithTheAddressAsOneArgument) {
  TempFolder temp;
  const fs::path browser = temp.path() / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe";
  fs::create_directories(browser.parent_path());
  fs::copy_file(sibling_program(L"echo_args.exe"), browser);
  const fs::path report = temp.path() / L"report.txt";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MH_ECHO_FILE", report.c_str()));

  const BrowserPlaces places{.program_folders = {temp.path()}};
  const AppWindowSettings settings{.browser = find_app_browser(places),
                                   .profile = temp.path() / L"profil ğ" / L"app-window"};
  ASSERT_EQ(settings.browser, browser);
  // An address with characters a command line must quote.
  const std::string url = "http://127.0.0.1:5000/?open=a b\"c";
  auto opened = open_app_window(url, settings);
  ::SetEnvironmentVariableW(L"MH_ECHO_FILE", nullptr);
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(opened->pid);
  EXPECT_EQ(platform::wait_for_exit(*opened->pid), 5);

  const auto echoed = parse_echo_report(read_file(report));
  ASSERT_TRUE(echoed.contains("crt"));
  EXPECT_EQ(echoed.at("crt"), app_window_arguments(url, settings.profile, 1180, 740));
  EXPECT_TRUE(fs::is_directory(settings.profile));
}

// The App Paths key of the user, written for the test and removed again; the
// test stands aside where a browser registered itself for real.
class RegisteredEdge {
 public:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

  // Only checks that the key opens for reading; its value is not read.
  static bool present() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
  }
  explicit RegisteredEdge(const std::wstring& value) {
    // The byte count includes the terminating null: a 10-character value is written as 22 bytes.
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, nullptr, REG_SZ, value.c_str(), bytes),
              ERROR_SUCCESS);
  }
  RegisteredEdge(const RegisteredEdge&) = delete;
  RegisteredEdge& operator=(const RegisteredEdge&) = delete;
  // Deleting the whole tree removes what the constructor wrote; this is why the test skips when
  // the key existed beforehand, as it would otherwise be deleted too.
  ~RegisteredEdge() { ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }
};

TEST(SystemBrowserPlaces, ReadTheRegisteredProgramAndTheFoldersGiven) {
  if (RegisteredEdge::present()) GTEST_SKIP() << "Edge is registered on this system";
  TempFolder temp;
  const fs::path program = temp.path() / L"edge here" / L"msedge.exe";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "program";
  // The path is stored in quotes, as one with a space would be; the expected first entry is the
  // unquoted path, so the quotes must be stripped when it is read.
  RegisteredEdge registered(L"\"" + program.native() + L"\"");
  // The folders come back unchanged, the empty third one included, and find_app_browser picks the
  // registered file because no folder holds a browser.
  const BrowserPlaces places =
      system_browser_places(temp.path() / L"pf", temp.path() / L"x86", fs::path());
  ASSERT_FALSE(places.edge_registered.empty());
  EXPECT_EQ(places.edge_registered.front(), program);
  const std::vector<fs::path> folders = {temp.path() / L"pf", temp.path() / L"x86", fs::path()};
  EXPECT_EQ(places.program_folders, folders);
  EXPECT_EQ(find_app_browser(places), program);
}
#endif

}  // namespace
}  // namespace mh::shell
