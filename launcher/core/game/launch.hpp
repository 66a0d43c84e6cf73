#pragma once
// Process-wide state of the game launch, shared by play, its watcher and the
// quick commands.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace mh::game {

// Whether a play request or its game holds the game. Only claim and release
// change it.
class GameFlag {
 public:
  // True for the one caller that turned the flag from false to true; false
  // while another request or a game holds it.
  bool claim() {
    bool expected = false;
    return held_.compare_exchange_strong(expected, true);
  }
  // When play fails or the game exits.
  void release() { held_.store(false); }
  bool held() const { return held_.load(); }

 private:
  std::atomic<bool> held_{false};
};

namespace detail {
inline GameFlag game_flag;
}  // namespace detail

// Claims the game for one play request (see GameFlag::claim).
inline bool claim_game() {
  return detail::game_flag.claim();
}
// Gives the game back when play fails or the game exits.
inline void release_game() {
  detail::game_flag.release();
}
// True from a successful claim until its release.
inline bool game_running() {
  return detail::game_flag.held();
}

// The running game's process id, 0 when there is none.
inline std::atomic<std::uint32_t> game_pid{0};

// The heap sizes play and the settings page derive from the total physical
// memory in MB: the automatic size, and the most a chosen size may take.
inline constexpr std::uint64_t recommended_memory_mb(std::uint64_t total_mb) {
  // Beyond this the cap decides, and T x 40 could overflow.
  if (total_mb > (std::uint64_t{1} << 40)) return 8192;
  return std::min<std::uint64_t>(std::max<std::uint64_t>(total_mb * 40 / 100, 2048), 8192);
}
inline constexpr std::uint64_t max_memory_mb(std::uint64_t total_mb) {
  if (total_mb > (std::uint64_t{1} << 40)) return 16384;
  return std::min<std::uint64_t>(std::max<std::uint64_t>(total_mb * 60 / 100, 2048), 16384);
}

// The JVM arguments play puts first.
inline constexpr std::array<std::string_view, 2> kSystemJvmArgs{"--add-modules",
                                                                "jdk.incubator.vector"};

}  // namespace mh::game
