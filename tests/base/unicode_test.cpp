// The one UTF-8 decoder and the white-space rules built on it.

#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mh {
namespace {

// A byte sequence decoded from offset 0. cp is compared only when length is nonzero.
struct DecodeCase {
  const char* name;
  std::string bytes;
  char32_t cp;         // when well-formed
  std::size_t length;  // 0: ill-formed
};

class Utf8Decoder : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decoder, TakesWellFormedSequencesOnly) {
  const DecodeCase& c = GetParam();
  const auto decoded = decode_utf8(c.bytes, 0);
  if (c.length == 0) {
    // When this expectation holds, decoded is empty. cp is read for the message only when the
    // decoder wrongly accepted the bytes, to show what it produced.
    EXPECT_FALSE(decoded) << "read as U+" << std::hex << static_cast<unsigned>(decoded->cp);
  } else {
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->cp, c.cp);
    EXPECT_EQ(decoded->length, c.length);
  }
}

// The accepted cases sit at the smallest and largest values of each encoding length. The refused
// ones are overlong forms, a surrogate, values above the last code point, a bad lead byte, and
// stray, missing or wrong continuation bytes.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Decoder,
    ::testing::Values(DecodeCase{"ascii", "A", U'A', 1},
                      DecodeCase{"nul", std::string(1, '\0'), 0, 1},
                      DecodeCase{"two_bytes", "\xC3\xA7", U'\u00E7', 2},
                      DecodeCase{"smallest_two_bytes", "\xC2\x80", 0x80, 2},
                      DecodeCase{"three_bytes", "\xE3\x80\x80", U'\u3000', 3},
                      DecodeCase{"smallest_three_bytes", "\xE0\xA0\x80", 0x800, 3},
                      DecodeCase{"last_before_surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
                      DecodeCase{"four_bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
                      DecodeCase{"largest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
                      DecodeCase{"overlong_space", "\xC0\xA0", 0, 0},
                      DecodeCase{"overlong_two_bytes_c1", "\xC1\xBF", 0, 0},
                      DecodeCase{"overlong_three_bytes", "\xE0\x80\xA0", 0, 0},
                      DecodeCase{"overlong_nbsp", "\xE0\x82\xA0", 0, 0},
                      DecodeCase{"overlong_four_bytes", "\xF0\x80\x80\xA0", 0, 0},
                      DecodeCase{"surrogate", "\xED\xA0\x80", 0, 0},
                      DecodeCase{"above_the_last_code_point", "\xF4\x90\x80\x80", 0, 0},
                      DecodeCase{"lead_f5", "\xF5\x80\x80\x80", 0, 0},
                      DecodeCase{"lone_continuation", "\x80", 0, 0},
                      DecodeCase{"truncated", "\xE3\x80", 0, 0},
                      DecodeCase{"ascii_where_continuation_belongs", "\xC3(", 0, 0},
                      DecodeCase{"ff", "\xFF", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Offset 1 starts right after "a". Offset 3 equals the text's size, so nothing can be read and no
// value is returned.
TEST(Utf8Decoder, DecodesAtAnOffsetAndNotPastTheEnd) {
  const std::string text = "a\xC3\xA7";
  EXPECT_EQ(decode_utf8(text, 1)->cp, U'\u00E7');
  EXPECT_FALSE(decode_utf8(text, 3));
}

TEST(Utf8Encoder, RoundTripsThroughTheDecoder) {
  // The list reaches one-, two-, three- and four-byte encodings, including the smallest multi-byte
  // starts and the largest code point. Each encoding must decode back to the same value and use up
  // all of out.
  for (char32_t cp : {U'\0', U'A', U'\u00E7', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
    std::string out;
    append_utf8(out, cp);
    const auto decoded = decode_utf8(out, 0);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->cp, cp);
    EXPECT_EQ(decoded->length, out.size());
  }
}

struct TrimCase {
  const char* name;
  std::string text;
  std::string trimmed;
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode_white_space(GetParam().text), GetParam().trimmed);
}

// Trimming works by code point, not by byte, at both ends only. The zero-width case shows that a
// character without width is still not white space.
INSTANTIATE_TEST_SUITE_P(
    Texts, Trim,
    ::testing::Values(TrimCase{"ascii", "  a b \t", "a b"},
                      TrimCase{"nbsp_and_ideographic", "\xC2\xA0x\xE3\x80\x80", "x"},
                      TrimCase{"only_space", " \xE2\x80\x83\n", ""},
                      // Ill-formed bytes are never white space, whatever they would decode to.
                      TrimCase{"overlong_space_kept", "\xC0\xA0Steve\xC0\xA0",
                               "\xC0\xA0Steve\xC0\xA0"},
                      TrimCase{"overlong_nbsp_kept", "Steve\xE0\x82\xA0", "Steve\xE0\x82\xA0"},
                      TrimCase{"stray_continuation_kept", " \x80 ", "\x80"},
                      TrimCase{"truncated_kept", "x\xE3\x80", "x\xE3\x80"},
                      TrimCase{"zero_width_space_is_not_white", "\xE2\x80\x8B", "\xE2\x80\x8B"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each maximal ill-formed part becomes one replacement character. A run that stops early after
// valid continuation bytes is a single part. A run whose second byte can never follow its lead, as
// in overlong, surrogate or out-of-range forms, gives one replacement per byte.
TEST(LossyText, ReplacesEachMaximalIllFormedPartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"Merhaba, dünya", "Merhaba, dünya"},
      {"\xC3\x28", r + "("},
      {"a\xE2\x82"
       "b",
       "a" + r + "b"},
      {"\xF0\x9F\x98", r},
      {"\xF0\x9F\x98\x80\xF0\x9F", "\xF0\x9F\x98\x80" + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xC0\xAF", r + r},
      {"\xE0\x80\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xFF\xFE", r + r},
      {"\x80\x80x", r + r + "x"},
      {std::string("\0\xC3", 2), std::string("\0", 1) + r},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(replace_ill_formed_utf8(text), expected) << text;
}

// A well-formed sequence counts once whatever its length, so the first text gives 3. Each byte of
// an ill-formed run counts on its own, so the overlong pair gives 2 and the surrogate gives 3.
TEST(CodePoints, CountsEachIllFormedByteAsOne) {
  EXPECT_EQ(count_code_points("a\xC3\xA7\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(count_code_points("\xC0\xA0"), 2u);
  EXPECT_EQ(count_code_points("\xED\xA0\x80"), 3u);
  EXPECT_EQ(count_code_points(""), 0u);
}

TEST(Utf8Validity, RefusesIllFormedSequences) {
  EXPECT_TRUE(is_valid_utf8("düz metin €𝄞"));
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_FALSE(is_valid_utf8("\x80"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));              // cut short
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xe0\x80\xaf"));      // overlong
}

// A second table for the same function adds the empty text, and a run cut short before ASCII.
// There the ASCII byte survives after a single replacement.
TEST(LossyText, ReplacesEachMaximalIllFormedPartWithOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string lossy;
  };
  const Case cases[] = {
      {"", ""},
      {"K\xC3\xB6y \xF0\x9F\x98\x80", "K\xC3\xB6y \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE3\x80", r},
      {"\xE3\x80x", r + "x"},
      {"\xF0\x9F\x98", r},
      {"\xC0\xA0", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\x80\x80", r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_ill_formed_utf8(c.text), c.lossy);
}

}  // namespace
}  // namespace mh
