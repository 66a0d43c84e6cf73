/*
 * Drives check_player_name through a table of names, each paired with the exact error message it
 * must give, or with an empty message when the name must be accepted. The cases cover trimming of
 * surrounding white space, the empty check, the 3 to 16 limits counted in characters rather than
 * bytes, and the allowed-character check.
 */
#include "store/player_name.hpp"

#include <gtest/gtest.h>

namespace mh {
namespace {

struct NameCase {
  std::string name;
  std::string message;  // empty: accepted
};

class PlayerName : public ::testing::TestWithParam<NameCase> {};

// The checks run in a fixed order: "ABCDEFGHIJKLMNO-Q" holds a forbidden dash yet gets the length
// message, so length is checked before characters, and "    " gets the empty message, so trimming
// comes before the empty check.
TEST_P(PlayerName, FollowsTheRuleInOrder) {
  auto result = check_player_name(GetParam().name);
  if (GetParam().message.empty()) {
    // On an unexpected refusal the refusal's message is streamed into the failure output.
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), GetParam().message);
  }
}

// These texts must equal check_player_name's messages byte for byte, because EXPECT_EQ compares
// the whole strings.
constexpr const char* kEmpty = "Oyuncu adı boş olamaz.";
constexpr const char* kShort = "Oyuncu adı en az 3 karakter olmalı.";
constexpr const char* kLong = "Oyuncu adı en fazla 16 karakter olabilir.";
constexpr const char* kChars = "Oyuncu adı yalnızca harf, rakam ve _ içerebilir.";

INSTANTIATE_TEST_SUITE_P(
    Core, PlayerName,
    ::testing::Values(
        NameCase{"Steve", ""}, NameCase{" Steve ", ""},
        NameCase{"\xE3\x80\x80Steve_01\xC2\xA0", ""}, NameCase{"abc", ""},
        NameCase{"ABCDEFGHIJKLMNOP", ""}, NameCase{"", kEmpty}, NameCase{"    ", kEmpty},
        NameCase{"\t\n\xE2\x80\x83", kEmpty}, NameCase{"ab", kShort},
        // Two letters of two bytes each: counted as two characters.
        NameCase{"\xC3\xA7\xC4\x9F", kShort}, NameCase{"ABCDEFGHIJKLMNOPQ", kLong},
        NameCase{"ABCDEFGHIJKLMNO-Q", kLong},
        // Sixteen non-ASCII letters are 32 bytes but 16 characters.
        NameCase{"\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7"
                 "\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7",
                 kChars},
        NameCase{"two words", kChars}, NameCase{"Ga\xC3\xA7hi", kChars}, NameCase{"a-b-c", kChars},
        NameCase{"\xE2\x80\x8B"
                 "abc",
                 kChars},
        // Overlong forms of SPACE and NO-BREAK SPACE are no white space: kept, refused.
        NameCase{"Steve\xC0\xA0", kChars}, NameCase{"\xC0\xA0Steve", kChars},
        NameCase{"Steve\xE0\x82\xA0", kChars}, NameCase{"\xC0\xA0\xC0\xA0", kChars}));

}  // namespace
}  // namespace mh
