/*
 * Tests the game log reader: how one line is classified by its timestamp and level tag, how text
 * is split into lines, how the line limit is clamped, and how the last lines of a file are read.
 * last_log_lines works on a whole text, while read_log_tail reads a file from its end. A long
 * randomised log checks that both give identical results. Missing files, directories, empty files
 * and FIFOs must all yield an empty result without blocking.
 */
#include "logs/game_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace mh::logs {
namespace {

using testing::TempDir;
using testing::write_file;

// name only labels the parameterised case. line is the input, and time and level are the expected
// results.
struct Classified {
  std::string name;
  std::string line;
  std::string time;
  LogLevel level;
};

class LineClassification : public ::testing::TestWithParam<Classified> {};

TEST_P(LineClassification, TakesTheStampAndTheLevelAndKeepsTheWholeLine) {
  const LogLine got = classify_log_line(GetParam().line);
  EXPECT_EQ(got.time, GetParam().time);
  EXPECT_EQ(got.level, GetParam().level);
  // Classification never trims the text: the whole input line comes back unchanged.
  EXPECT_EQ(got.text, GetParam().line);
}

// The cases show the rules. A stamp counts only when "]" is the tenth character with colons fourth
// and seventh, whether or not the fields are digits. Any run of whitespace, Unicode spaces
// included, may follow the stamp. The tag must come straight after the stamp, and an unclosed tag
// gives Info. FATAL and SEVERE map to Error, and TRACE and DEBUG to Debug, in any letter case.
// ERROR wins over WARN in one tag. An invalid stamp leaves the line Info even when a later bracket
// says ERROR.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineClassification,
    ::testing::Values(
        Classified{"render_info", "[12:34:56] [Render thread/INFO]: Loaded", "12:34:56",
                   LogLevel::Info},
        Classified{"server_warn", "[12:34:56] [Server thread/WARN]: Slow", "12:34:56",
                   LogLevel::Warn},
        Classified{"tag_first", "[main/ERROR]: Crash", "", LogLevel::Error},
        Classified{"short_stamp", "[1:2:3] [x/ERROR]: no", "", LogLevel::Info},
        Classified{"fatal", "[00:00:01] [main/FATAL] x", "00:00:01", LogLevel::Error},
        Classified{"severe_lower", "[00:00:01] [main/severe] x", "00:00:01", LogLevel::Error},
        Classified{"trace", "[00:00:01] [worker/TRACE] x", "00:00:01", LogLevel::Debug},
        Classified{"debug_mixed", "[00:00:01] [worker/Debug] x", "00:00:01", LogLevel::Debug},
        Classified{"error_before_warn", "[00:00:01] [WARN-ERROR] x", "00:00:01", LogLevel::Error},
        Classified{"stamp_without_digits", "[ab:cd:ef] [x/WARN] y", "ab:cd:ef", LogLevel::Warn},
        Classified{"stamp_colons_misplaced", "[123:45:6] [x/WARN] y", "", LogLevel::Info},
        Classified{"no_space_after_stamp", "[12:34:56][x/WARN]", "12:34:56", LogLevel::Warn},
        Classified{"unicode_space_after_stamp", "[12:34:56]\u00a0\u2003\t[x/WARN] y", "12:34:56",
                   LogLevel::Warn},
        Classified{"tag_without_close", "[12:34:56] [x/WARN y", "12:34:56", LogLevel::Info},
        Classified{"plain_text", "Exception in thread main", "", LogLevel::Info},
        Classified{"empty", "", "", LogLevel::Info},
        Classified{"stamp_alone", "[12:34:56]", "12:34:56", LogLevel::Info},
        Classified{"text_before_tag", "[12:34:56] at [x/ERROR]", "12:34:56", LogLevel::Info}),
    [](const auto& info) { return info.param.name; });

TEST(LogLines, DropTheCrBeforeEachLfAndGiveNoEmptyLastLine) {
  // One CR is dropped only when it sits directly before an LF. Lone CRs stay, a final LF adds no
  // empty line, and empty input gives no lines.
  EXPECT_EQ(split_log_lines("a\r\nb\r\n"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(split_log_lines("a\nb"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(split_log_lines("a\n\nb\n"), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(split_log_lines("a\rb\r\r\n"), (std::vector<std::string_view>{"a\rb\r"}));
  EXPECT_EQ(split_log_lines("\n"), (std::vector<std::string_view>{""}));
  EXPECT_EQ(split_log_lines("last\r"), (std::vector<std::string_view>{"last\r"}));
  EXPECT_TRUE(split_log_lines("").empty());
}

TEST(LogLimit, IsBroughtIntoFiftyToFourThousand) {
  // Values are clamped into 50..4000, with no overflow at the maximum 64-bit value.
  EXPECT_EQ(clamp_log_limit(0), 50u);
  EXPECT_EQ(clamp_log_limit(10), 50u);
  EXPECT_EQ(clamp_log_limit(50), 50u);
  EXPECT_EQ(clamp_log_limit(800), 800u);
  EXPECT_EQ(clamp_log_limit(4000), 4000u);
  EXPECT_EQ(clamp_log_limit(100000), 4000u);
  EXPECT_EQ(clamp_log_limit(UINT64_MAX), 4000u);
}

TEST(LastLogLines, ReplaceBytesThatAreNotTextBeforeTheStampIsJudged) {
  // The bad byte becomes three bytes of U+FFFD, so the "]" is no longer ninth.
  const auto lines = last_log_lines("[1\xff:34:56] [x/WARN] a\n[12:34:56] [x/WARN] b\xc3\n", 50);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "[1\uFFFD:34:56] [x/WARN] a");
  EXPECT_EQ(lines[0].time, "");
  EXPECT_EQ(lines[0].level, LogLevel::Info);
  EXPECT_EQ(lines[1].text, "[12:34:56] [x/WARN] b\uFFFD");
  EXPECT_EQ(lines[1].level, LogLevel::Warn);
}

std::string numbered_lines(int count, std::string_view end) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "[10:00:00] [main/INFO]: line " + std::to_string(i);
    text += end;
  }
  return text;
}

std::vector<std::string> texts(const std::vector<LogLine>& lines) {
  std::vector<std::string> out;
  for (const LogLine& line : lines) out.push_back(line.text);
  return out;
}

TEST(LogTail, KeepsTheLastLinesInFileOrder) {
  TempDir dir;
  write_file(dir / "latest.log", numbered_lines(70, "\r\n"));
  const auto lines = read_log_tail(dir / "latest.log", 50);
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines.front().text, "[10:00:00] [main/INFO]: line 20");
  EXPECT_EQ(lines.back().text, "[10:00:00] [main/INFO]: line 69");
  for (const LogLine& line : lines) EXPECT_FALSE(line.text.ends_with('\r')) << line.text;
}

TEST(LogTail, ReadFromTheEndMatchesTheWholeFileRead) {
  TempDir dir;
  // Long lines, many read pieces, a bad byte and a CR LF split across pieces.
  std::string text;
  // Lines carry up to 96 extra characters. Every 13th line holds a truncated three-byte UTF-8
  // sequence, and the endings alternate between CR LF and LF.
  for (int i = 0; i < 3000; ++i) {
    text += "[10:00:00] [main/INFO]: " + std::string(static_cast<std::size_t>(i % 97), 'x') +
            (i % 13 == 0 ? "\xe2\x82" : "") + std::to_string(i) + (i % 2 == 0 ? "\r\n" : "\n");
  }
  // The text ends without a line break, giving 3001 lines, so the counts cover fewer, exactly as
  // many and more lines than exist.
  text += "no line end";
  write_file(dir / "latest.log", text);
  for (std::uint64_t count : {50u, 800u, 2999u, 3001u, 4000u}) {
    EXPECT_EQ(read_log_tail(dir / "latest.log", count), last_log_lines(text, count)) << count;
  }
}

TEST(LogTail, WithFewerLinesThanAskedGivesThemAll) {
  TempDir dir;
  write_file(dir / "latest.log", "one\ntwo\n");
  EXPECT_EQ(texts(read_log_tail(dir / "latest.log", 50)), (std::vector<std::string>{"one", "two"}));
}

TEST(LogTail, OfAnEmptyFileIsEmpty) {
  TempDir dir;
  write_file(dir / "latest.log", "");
  EXPECT_TRUE(read_log_tail(dir / "latest.log", 50).empty());
}

TEST(LogTail, OfAMissingFileOrAFolderIsEmpty) {
  TempDir dir;
  EXPECT_TRUE(read_log_tail(dir / "latest.log", 50).empty());
  std::filesystem::create_directories(dir / "folder.log");
  EXPECT_TRUE(read_log_tail(dir / "folder.log", 50).empty());
}

TEST(LogTail, OfAPipeIsEmptyAtOnce) {
  MH_SKIP_UNLESS(MH_TEST_HAS_FIFOS);
#if MH_TEST_HAS_FIFOS
  TempDir dir;
  // Opening a FIFO for reading blocks until a writer appears, and this test never opens a writer.
  // The read must still finish within 5 s.
  ASSERT_EQ(::mkfifo((dir / "latest.log").c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return read_log_tail(dir / "latest.log", 50); });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(read.get().empty());
#endif
}

TEST(LogTail, IsFoundBelowTheGameRoot) {
  EXPECT_EQ(latest_log_path("/r"), std::filesystem::path("/r/game/logs/latest.log"));
}

}  // namespace
}  // namespace mh::logs
