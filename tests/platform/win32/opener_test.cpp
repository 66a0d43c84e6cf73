/*
 * Tests opening a target with the system's handler. A per-process file type is registered whose
 * open command runs the echo child, a document of that type is opened, and the child's report file
 * is polled for the path it received. Two further cases check that a missing file fails with the
 * system's error text and that malformed targets are refused.
 */
#include "platform/opener.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/win32/text.hpp"
#include "test_support.hpp"

namespace mh::platform {
namespace {

namespace fs = std::filesystem;
using win32::testing::parse_echo_report;
using win32::testing::read_file;
using win32::testing::sibling_program;
using win32::testing::TempFolder;

// A file type of this test run whose "open" is the echo child, registered for
// the user and removed again afterwards. Where the merged class view does not
// show the user's classes (Wine's), it is registered in that view itself.
class TestFileType {
 public:
  // Both names carry the process id, so concurrent test runs neither share nor delete each other's
  // registry keys.
  TestFileType()
      : extension_(L".mhopen" + std::to_wstring(::GetCurrentProcessId())),
        program_id_(L"MhTest.Open" + std::to_wstring(::GetCurrentProcessId())) {
    register_in(HKEY_CURRENT_USER, L"Software\\Classes\\");
    // The type is written to the user's classes first and then looked up through the merged root;
    // only if it is not visible there is it written a second time.
    HKEY seen = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, extension_.c_str(), 0, KEY_READ, &seen) ==
        ERROR_SUCCESS) {
      ::RegCloseKey(seen);
    } else {
      register_in(HKEY_CLASSES_ROOT, L"");
      // Recorded so the destructor removes the second copy only when this constructor wrote it.
      in_merged_view_ = true;
    }
  }
  TestFileType(const TestFileType&) = delete;
  TestFileType& operator=(const TestFileType&) = delete;
  ~TestFileType() {
    remove_from(HKEY_CURRENT_USER, L"Software\\Classes\\");
    if (in_merged_view_) remove_from(HKEY_CLASSES_ROOT, L"");
  }
  const std::wstring& extension() const { return extension_; }

 private:
  void register_in(HKEY root, const std::wstring& base) const {
    // The program path and the %1 placeholder are both quoted, so a document path with spaces,
    // like the test's, reaches the child as one argument.
    const std::wstring command = L"\"" + sibling_program(L"echo_args.exe").native() + L"\" \"%1\"";
    set(root, base + extension_, program_id_);
    set(root, base + program_id_ + L"\\shell\\open\\command", command);
  }
  void remove_from(HKEY root, const std::wstring& base) const {
    ::RegDeleteTreeW(root, (base + extension_).c_str());
    ::RegDeleteTreeW(root, (base + program_id_).c_str());
  }
  static void set(HKEY root, const std::wstring& key, const std::wstring& value) {
    // REG_SZ sizes are in bytes and include the terminating null: "abc" gives (3 + 1) * 2 = 8
    // bytes.
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(::RegSetKeyValueW(root, key.c_str(), nullptr, REG_SZ, value.c_str(), bytes),
              ERROR_SUCCESS);
  }

  std::wstring extension_;
  std::wstring program_id_;
  bool in_merged_view_ = false;
};

TEST(SystemOpener, OpensAFileWithTheProgramItsTypeNames) {
  TempFolder folder;
  const TestFileType type;
  // The non-ASCII name checks that the path survives narrowing to UTF-8 and the handler's
  // conversion back.
  const fs::path document =
      folder.path() / (L"ekran g\u00f6r\u00fcnt\u00fcs\u00fc" + type.extension());
  { std::ofstream(document) << "x"; }
  const fs::path report = folder.path() / L"opened.txt";
  // The echo child writes its report to the file named by MH_ECHO_FILE; the variable is cleared
  // right after the call so later children do not inherit it.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MH_ECHO_FILE", report.c_str()));
  auto opened = open_with_system_handler(win32::narrow(document.native()), OpenerSettings{});
  ::SetEnvironmentVariableW(L"MH_ECHO_FILE", nullptr);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // The handler runs on its own; wait for its report.
  std::string text;
  // Polls up to 300 times at 100 ms, about 30 seconds, until the report holds at least one
  // complete line.
  for (int i = 0; i < 300 && text.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    text = read_file(report);
  }
  const auto seen = parse_echo_report(text);
  // The "crt" key must be present, and its values must be exactly the one document path.
  ASSERT_EQ(seen.count("crt"), 1u) << text;
  EXPECT_EQ(seen.at("crt"), std::vector<std::string>{win32::narrow(document.native())});
}

TEST(SystemOpener, ReportsATargetThatDoesNotExistWithTheSystemsText) {
  TempFolder folder;
  auto opened = open_with_system_handler(win32::narrow((folder.path() / L"missing.png").native()),
                                         OpenerSettings{});
  ASSERT_FALSE(opened.has_value());
  // Error 2 is the system's file-not-found code, which the error text carries.
  EXPECT_NE(opened.error().find("(os error 2)"), std::string::npos) << opened.error();
}

TEST(SystemOpener, RefusesTargetsThatAreNotAPathOrUrl) {
  // Cases: empty, a leading dash, an embedded null (the length 6 keeps it), and a 0xff byte that
  // is not valid UTF-8.
  for (const std::string& target : {std::string(), std::string("-flag"), std::string("C:\\a\0b", 6),
                                    std::string("C:\\bad\xff")}) {
    EXPECT_FALSE(open_with_system_handler(target, OpenerSettings{}).has_value());
  }
}

}  // namespace
}  // namespace mh::platform
