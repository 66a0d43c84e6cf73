/*
 * Turns the game's log bytes into classified lines for display. read_log_tail reads only the end
 * of the file, backwards in 64 KiB chunks, joins them in file order and hands them to
 * last_log_lines. last_log_lines splits on '\n', drops a trailing '\r', keeps the last `count`
 * lines, replaces ill-formed UTF-8 and classifies each one. Classification takes an optional
 * "[hh:mm:ss]" stamp, then the level from the first bracketed tag that follows it.
 */
#include "logs/game_log.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "base/fd.hpp"
#include "base/unicode.hpp"

namespace mh::logs {
namespace {

// 64 << 10 is 65536 bytes per backward read.
constexpr std::size_t kTailChunk = std::size_t{64} << 10;

// Stops at the first code point that is not white space, or at bytes that fail to decode, so those
// bytes stay in the result.
std::string_view skip_leading_white_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto decoded = decode_utf8(text, at);
    if (!decoded || !is_unicode_white_space(decoded->cp)) break;
    at += decoded->length;
  }
  return text.substr(at);
}

// "[hh:mm:ss]": an 8-byte stamp whose 3rd and 6th bytes are ':'.
bool has_time_stamp(std::string_view line) {
  if (line.empty() || line.front() != '[') return false;
  // In "[12:34:56] x", ']' sits at index 9 and ':' at 3 and 6; the digits themselves are not
  // checked.
  return line.find(']', 1) == 9 && line[3] == ':' && line[6] == ':';
}

LogLevel level_of(std::string_view rest) {
  if (rest.empty() || rest.front() != '[') return LogLevel::Info;
  const std::size_t close = rest.find(']');
  if (close == std::string_view::npos) return LogLevel::Info;
  // The tag is the bytes between the leading '[' and the first ']'; "[Render thread/warn]"
  // upper-cases to a tag holding "WARN", which gives Warn.
  std::string tag(rest.substr(1, close - 1));
  std::ranges::transform(tag, tag.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  const auto holds = [&tag](std::string_view word) { return tag.find(word) != std::string::npos; };
  // Checked in this order, so a tag holding both "ERROR" and "WARN" is Error.
  if (holds("ERROR") || holds("FATAL") || holds("SEVERE")) return LogLevel::Error;
  if (holds("WARN")) return LogLevel::Warn;
  if (holds("DEBUG") || holds("TRACE")) return LogLevel::Debug;
  return LogLevel::Info;
}

// A short read counts as a failure, because the whole chunk must be filled.
bool read_at(int fd, char* into, std::size_t size, std::uint64_t offset) {
  auto got = base::read_at(fd, into, size, offset);
  return got && *got == size;
}

}  // namespace

std::uint64_t clamp_log_limit(std::uint64_t limit) {
  return std::clamp(limit, kMinLogLines, kMaxLogLines);
}

std::vector<std::string_view> split_log_lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  // A final '\n' yields no empty last line, since the loop ends when `at` reaches the size;
  // "a\r\nb\n" gives "a" and "b".
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) {
      lines.push_back(bytes.substr(at));
      break;
    }
    std::string_view line = bytes.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

LogLine classify_log_line(std::string text) {
  const std::string_view line = text;
  LogLine out;
  std::string_view rest = line;
  if (has_time_stamp(line)) {
    out.time = std::string(line.substr(1, 8));
    // Index 10 is the byte after ']', where the message after the stamp starts.
    rest = skip_leading_white_space(line.substr(10));
  }
  out.level = level_of(rest);
  out.text = std::move(text);
  return out;
}

std::vector<LogLine> last_log_lines(std::string_view bytes, std::uint64_t count) {
  const std::vector<std::string_view> lines = split_log_lines(bytes);
  // Asking for more lines than exist returns all of them.
  const std::size_t first =
      lines.size() > count ? lines.size() - static_cast<std::size_t>(count) : 0;
  std::vector<LogLine> out;
  out.reserve(lines.size() - first);
  for (std::size_t i = first; i < lines.size(); ++i) {
    out.push_back(classify_log_line(replace_ill_formed_utf8(lines[i])));
  }
  return out;
}

std::filesystem::path latest_log_path(const std::filesystem::path& game_root) {
  return game_root / "game" / "logs" / "latest.log";
}

std::vector<LogLine> read_log_tail(const std::filesystem::path& file, std::uint64_t count) {
  // Non-blocking, so that a pipe in the file's place is refused instead of waited on.
  auto opened = base::open_path(file, O_RDONLY | O_NONBLOCK);
  if (!opened) return {};
  const base::UniqueFd fd = std::move(*opened);
  auto info = base::info_of(fd.get());
  if (!info || info->kind != base::FileKind::regular) return {};
  const std::uint64_t size = info->size;

  // Read backwards until the part read holds `count` line ends besides the
  // file's final one: the last `count` lines all begin after the first of them.
  std::vector<std::string> chunks;
  std::uint64_t start = size;
  std::uint64_t line_ends = 0;
  std::size_t taken = 0;
  // Stops at the file's start, at the 32 MiB cap, or once enough line ends are held.
  while (start > 0 && taken < kMaxLogTailBytes && line_ends < count) {
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>({kTailChunk, start, kMaxLogTailBytes - taken}));
    start -= length;
    std::string chunk(length, '\0');
    // Any failed or short read gives no lines at all, rather than a partial tail.
    if (!read_at(fd.get(), chunk.data(), length, start)) return {};
    line_ends += static_cast<std::uint64_t>(std::ranges::count(chunk, '\n'));
    // The file's final newline ends the last line instead of starting another. With count 2 and a
    // tail of "x\ny\nz\n", three newlines less one gives 2, so the loop stops and "x" is later
    // dropped.
    if (start + length == size && chunk.back() == '\n') --line_ends;
    taken += length;
    chunks.push_back(std::move(chunk));
  }
  std::string tail;
  tail.reserve(taken);
  // Chunks were collected newest first, so they are appended in reverse to restore file order.
  for (auto chunk = chunks.rbegin(); chunk != chunks.rend(); ++chunk) tail += *chunk;
  return last_log_lines(tail, count);
}

}  // namespace mh::logs
