/*
 * Checks that joining a relative path to a base always stays below the base, or is refused.
 * safe_join returns an optional path: it splits at both "/" and "\", drops empty and "." parts,
 * and refuses "..", roots, drives, colons, control bytes and names whose bytes it doesn't accept.
 * Under NameRules::Windows it also refuses device names, parts ending in a dot or space, and
 * characters Windows reserves; under Posix those pass. Both files::safe_join and mh::safe_join are
 * held to the same table, along with safe_components, which returns the split parts.
 */
#include "files/safe_join.hpp"

#include "base/safe_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mh::files {
namespace {

struct JoinCase {
  std::string relative;
  std::optional<std::string> joined;  // below /base, or refused
};

class SafeJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(SafeJoin, KeepsTheResultBelowTheBase) {
  // Every case joins to "/base" under Posix rules, so only the rules common to every system apply.
  const auto joined = safe_join("/base", GetParam().relative, NameRules::Posix);
  if (GetParam().joined) {
    ASSERT_TRUE(joined) << "refused";
    EXPECT_EQ(joined->generic_string(), *GetParam().joined);
  } else {
    // The message is only built when the expectation fails, that is, when a path came back.
    EXPECT_FALSE(joined) << "accepted as " << joined->generic_string();
  }
}

// A ".." anywhere is refused even when the result would stay inside, as with "a/../b". A trailing
// "/" is dropped, "..." and "a..b" are ordinary names, and non-ASCII text as such passes. The byte
// rows at the end are refused.
INSTANTIATE_TEST_SUITE_P(
    Paths, SafeJoin,
    ::testing::Values(
        JoinCase{"textures/a.png", "/base/textures/a.png"},
        JoinCase{"./textures\\a.png", "/base/textures/a.png"},
        JoinCase{"a\\b\\c.txt", "/base/a/b/c.txt"}, JoinCase{"a//b/./c", "/base/a/b/c"},
        JoinCase{"a/", "/base/a"}, JoinCase{"...", "/base/..."}, JoinCase{"a..b", "/base/a..b"},
        JoinCase{"dosya çğ.png", "/base/dosya çğ.png"}, JoinCase{"", std::nullopt},
        JoinCase{".", std::nullopt}, JoinCase{"./.", std::nullopt}, JoinCase{"/", std::nullopt},
        JoinCase{"../x", std::nullopt}, JoinCase{"..", std::nullopt},
        JoinCase{"a/../../x", std::nullopt}, JoinCase{"a/../b", std::nullopt},
        JoinCase{"a\\..\\..\\x", std::nullopt}, JoinCase{"C:\\x", std::nullopt},
        JoinCase{"C:x", std::nullopt}, JoinCase{"c:/x", std::nullopt},
        JoinCase{"\\x", std::nullopt}, JoinCase{"/x", std::nullopt},
        JoinCase{"/etc/passwd", std::nullopt}, JoinCase{"\\\\server\\share\\x", std::nullopt},
        JoinCase{"\\\\?\\C:\\x", std::nullopt}, JoinCase{"a:b", std::nullopt},
        JoinCase{"a/b:c", std::nullopt}, JoinCase{"file.txt:stream", std::nullopt},
        JoinCase{std::string("a\0b", 3), std::nullopt}, JoinCase{"a\nb", std::nullopt},
        JoinCase{"a\tb", std::nullopt}, JoinCase{"a\x7f", std::nullopt},
        JoinCase{"a\x1b[31m", std::nullopt}, JoinCase{"bad\xff.png", std::nullopt},
        JoinCase{"over\xc0\xaflong", std::nullopt}, JoinCase{"sur\xed\xa0\x80", std::nullopt}));

// Names Windows refuses or reads as something else (a device, a name whose
// trailing dots and spaces it drops), refused under its rules wherever the
// launcher runs; the ones every system refuses are in the table above.
struct WindowsNameCase {
  std::string relative;
  // True when Windows rules must refuse the name; under Posix rules every row is accepted.
  bool refused_on_windows;
};

class SafeJoinWindowsNames : public ::testing::TestWithParam<WindowsNameCase> {};

TEST_P(SafeJoinWindowsNames, FollowTheWindowsRulesOnlyUnderThem) {
  const auto& [relative, refused] = GetParam();
  // Refusal under Windows rules must match the table for both join functions and for the split
  // into parts.
  EXPECT_EQ(!safe_join("base", relative, NameRules::Windows), refused);
  EXPECT_EQ(!safe_components(relative, NameRules::Windows), refused);
  EXPECT_EQ(!mh::safe_join("base", relative, NameRules::Windows), refused);
  EXPECT_TRUE(safe_join("base", relative, NameRules::Posix));
  EXPECT_TRUE(mh::safe_join("base", relative, NameRules::Posix));
  // The join without explicit rules follows the host's rules, so it is only checked on a Windows
  // host.
  if (base::host_name_rules() == NameRules::Windows) {
    EXPECT_EQ(!safe_join("base", relative), refused);
  }
}

// Device names are refused in any case, with any extension, and in any part of the path: COM0 is
// refused but COM10 and plain LPT are not. Names ending in a dot or space are refused in any part,
// so "..." is refused here though Posix takes it; a leading space or dot is fine.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeJoinWindowsNames,
    ::testing::Values(WindowsNameCase{"CON", true}, WindowsNameCase{"con", true},
                      WindowsNameCase{"PRN", true}, WindowsNameCase{"aux", true},
                      WindowsNameCase{"Nul", true}, WindowsNameCase{"nul.txt", true},
                      WindowsNameCase{"CON.tar.gz", true}, WindowsNameCase{"mods/aux.jar", true},
                      WindowsNameCase{"com1", true}, WindowsNameCase{"COM9.log", true},
                      WindowsNameCase{"lpt1", true}, WindowsNameCase{"LPT9", true},
                      WindowsNameCase{"COM0", true}, WindowsNameCase{"com\xc2\xb9", true},
                      WindowsNameCase{"LPT\xc2\xb3.txt", true}, WindowsNameCase{"CONIN$", true},
                      WindowsNameCase{"conout$.x", true}, WindowsNameCase{"CON .txt", true},
                      WindowsNameCase{"a/NUL/b", true}, WindowsNameCase{"name.", true},
                      WindowsNameCase{"name ", true}, WindowsNameCase{"folder./file", true},
                      WindowsNameCase{"folder /file", true}, WindowsNameCase{"...", true},
                      WindowsNameCase{"a?b", true}, WindowsNameCase{"a*b", true},
                      WindowsNameCase{"a<b", true}, WindowsNameCase{"a>b", true},
                      WindowsNameCase{"a\"b", true}, WindowsNameCase{"a|b", true},
                      WindowsNameCase{"CONSOLE", false}, WindowsNameCase{"con-fig.txt", false},
                      WindowsNameCase{"COM10", false}, WindowsNameCase{"LPT", false},
                      WindowsNameCase{"comx", false}, WindowsNameCase{"auxiliary.png", false},
                      WindowsNameCase{"nul_", false}, WindowsNameCase{"a.b/c.d", false},
                      WindowsNameCase{" leading", false}, WindowsNameCase{".hidden", false},
                      WindowsNameCase{"./mods/a.jar", false},
                      WindowsNameCase{"dosya \xc3\xa7\xc4\x9f.png", false}));

TEST(SafeJoinWindowsNames, AlternateStreamsAreRefusedUnderEitherRules) {
  for (const NameRules rules : {NameRules::Posix, NameRules::Windows}) {
    // A colon is refused under both rules, in the last part or in a folder part.
    EXPECT_FALSE(safe_join("base", "file.txt:stream", rules));
    EXPECT_FALSE(safe_join("base", "file.txt::$DATA", rules));
    EXPECT_FALSE(mh::safe_join("base", "folder:stream/x", rules));
  }
}

TEST(SafeJoinComponents, SplitsAtBothSeparators) {
  // The leading "." is dropped, the empty part between the two backslashes is skipped, and the
  // trailing "/" adds nothing, leaving a, b and c.
  auto components = safe_components(".\\a/b\\\\c/");
  ASSERT_TRUE(components);
  EXPECT_EQ(*components, (std::vector<std::string_view>{"a", "b", "c"}));
}

}  // namespace
}  // namespace mh::files
