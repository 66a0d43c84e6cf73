// The one line splitter: options.txt and the game's log are read through it.

#include "base/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace mh::base {
namespace {

using Lines = std::vector<std::string_view>;

// One named input and the views split_lines must return for it. The name becomes the test's
// suffix.
struct SplitCase {
  const char* name;
  std::string text;
  Lines lines;
};

class SplitLines : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLines, EndEachLineAtLfAndDropOnlyTheCrBeforeIt) {
  EXPECT_EQ(split_lines(GetParam().text), GetParam().lines);
}

// Only a CR directly before an LF is dropped. Lone CRs and a final CR stay in the line, and a
// missing final LF still ends the last line. An empty text gives no lines, and NUL and high bytes
// pass through untouched.
INSTANTIATE_TEST_SUITE_P(Texts, SplitLines,
                         ::testing::Values(SplitCase{"crlf", "a\r\nb\r\n", {"a", "b"}},
                                           SplitCase{"last_line_without_lf", "a\nb", {"a", "b"}},
                                           SplitCase{"empty_line_kept", "a\n\nb\n", {"a", "", "b"}},
                                           SplitCase{"lone_crs_kept", "a\rb\r\r\n", {"a\rb\r"}},
                                           SplitCase{"lf_alone", "\n", {""}},
                                           SplitCase{"cr_at_the_end_kept", "last\r", {"last\r"}},
                                           SplitCase{"empty", "", {}},
                                           SplitCase{"bytes_kept",
                                                     std::string("\xff\0x\r\n", 5),
                                                     {std::string_view("\xff\0x", 3)}}),
                         [](const auto& info) { return info.param.name; });

// The views alias the input, so the text must outlive the result. The second line starts at offset
// 5, right after "one\r\n".
TEST(SplitLines, ViewsPointIntoTheText) {
  const std::string text = "one\r\ntwo";
  const Lines lines = split_lines(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].data(), text.data());
  EXPECT_EQ(lines[1].data(), text.data() + 5);
}

}  // namespace
}  // namespace mh::base
