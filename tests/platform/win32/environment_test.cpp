/*
 * Tests environment_variable, which answers a variable's value as UTF-8 text, or null when it is
 * unset, and command_line_arguments. Each value is set through the wide Windows API and compared
 * with narrow() of the same text. The cases are characters outside the ANSI code page, a long
 * value, names in another case, and empty versus unset. Each test removes its variable at the end.
 */
#include "platform/win32/environment.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/text.hpp"

namespace mh::platform::win32 {
namespace {

TEST(Environment, ReadsAValueBeyondTheAnsiCodePageAsUtf8) {
  // Turkish dotless i, ş, ğ and two CJK characters, which a single ANSI code page cannot all hold.
  const std::wstring value = L"C:\\Users\\Kullan\u0131c\u0131 \u015f\u011f\\\u7528\u6237";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MH_TEST_WIDE", value.c_str()));
  const char* read = environment_variable("MH_TEST_WIDE");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::string(read), narrow(value));
  // Windows compares names without case.
  const char* other_case = environment_variable("mh_test_wide");
  ASSERT_NE(other_case, nullptr);
  EXPECT_EQ(std::string(other_case), narrow(value));
  ::SetEnvironmentVariableW(L"MH_TEST_WIDE", nullptr);
}

TEST(Environment, ReadsAValueLongerThanItsFirstGuessWhole) {
  // 5000 copies of ğ, each two bytes in UTF-8, make 10000 bytes that must come back whole.
  const std::wstring value(5000, L'\u011f');
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MH_TEST_LONG", value.c_str()));
  const char* read = environment_variable("MH_TEST_LONG");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::string(read), narrow(value));
  ::SetEnvironmentVariableW(L"MH_TEST_LONG", nullptr);
}

TEST(Environment, AnUnsetVariableIsNoneAndAnEmptyOneIsEmpty) {
  ::SetEnvironmentVariableW(L"MH_TEST_UNSET", nullptr);
  // An unset variable gives null, while an empty one gives an empty string, not null.
  EXPECT_EQ(environment_variable("MH_TEST_UNSET"), nullptr);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MH_TEST_EMPTY", L""));
  const char* empty = environment_variable("MH_TEST_EMPTY");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(std::string(empty), "");
  ::SetEnvironmentVariableW(L"MH_TEST_EMPTY", nullptr);
}

TEST(Environment, TheProgramComesFirstInTheArguments) {
  const std::vector<std::string> arguments = command_line_arguments();
  ASSERT_FALSE(arguments.empty());
  // Argument zero names the test program itself.
  EXPECT_NE(arguments.front().find("win32_platform_test"), std::string::npos);
}

}  // namespace
}  // namespace mh::platform::win32
