#include "files/safe_join.hpp"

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
  const auto joined = safe_join("/base", GetParam().relative);
  if (GetParam().joined) {
    ASSERT_TRUE(joined) << "refused";
    EXPECT_EQ(joined->string(), *GetParam().joined);
  } else {
    EXPECT_FALSE(joined) << "accepted as " << joined->string();
  }
}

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

TEST(SafeJoinComponents, SplitsAtBothSeparators) {
  auto components = safe_components(".\\a/b\\\\c/");
  ASSERT_TRUE(components);
  EXPECT_EQ(*components, (std::vector<std::string_view>{"a", "b", "c"}));
}

}  // namespace
}  // namespace mh::files
