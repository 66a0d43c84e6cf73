#pragma once
// The game's log as the console page shows it: the last lines of
// game/logs/latest.log, each with its time stamp and level.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/codec.hpp"

namespace mh::logs {

enum class LogLevel { Error, Warn, Debug, Info };

struct LogLine {
  std::string time;
  LogLevel level = LogLevel::Info;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

inline constexpr std::uint64_t kMinLogLines = 50;
inline constexpr std::uint64_t kMaxLogLines = 4000;

// The number of lines asked for, brought into 50..4000.
std::uint64_t clamp_log_limit(std::uint64_t limit);

// One line (valid UTF-8) with its time stamp and level.
LogLine classify_log_line(std::string text);

// The last `count` lines of `bytes` (a whole file, or its end from a line
// start on), decoded lossily and classified, in file order.
std::vector<LogLine> last_log_lines(std::string_view bytes, std::uint64_t count);

// The file the game writes its log to, below the game root.
std::filesystem::path latest_log_path(const std::filesystem::path& game_root);

// The last `count` lines of the log file; none when it cannot be read or is not
// a regular file. Only the end of the file that holds those lines is read, and
// at most kMaxLogTailBytes of it.
std::vector<LogLine> read_log_tail(const std::filesystem::path& file, std::uint64_t count);

inline constexpr std::size_t kMaxLogTailBytes = std::size_t{32} << 20;

}  // namespace mh::logs

namespace mh::json {

template <>
struct EnumTraits<logs::LogLevel> {
  static constexpr std::string_view name = "LogLevel";
  static constexpr std::array<std::pair<logs::LogLevel, std::string_view>, 4> variants{{
      {logs::LogLevel::Error, "error"},
      {logs::LogLevel::Warn, "warn"},
      {logs::LogLevel::Debug, "debug"},
      {logs::LogLevel::Info, "info"},
  }};
};

template <>
struct RecordTraits<logs::LogLine> {
  static constexpr std::string_view name = "LogLine";
  static constexpr auto fields = std::tuple{
      field("time", &logs::LogLine::time),
      field("level", &logs::LogLine::level),
      field("text", &logs::LogLine::text),
  };
};

}  // namespace mh::json
