#pragma once
// Process-wide state of the game launch, shared by play, its watcher and the
// quick commands.

#include <atomic>
#include <cstdint>

namespace mh {

namespace detail {
// Only the claim and release below change it.
inline std::atomic<bool> game_flag{false};
}  // namespace detail

// Claims the game for one play request: true for the one caller that turned
// the flag from false to true, false while another request or a game holds it.
inline bool claim_game() {
  bool expected = false;
  return detail::game_flag.compare_exchange_strong(expected, true);
}

// Gives the game back when play fails or the game exits.
inline void release_game() {
  detail::game_flag.store(false);
}

// True from a successful claim until its release.
inline bool game_running() {
  return detail::game_flag.load();
}

// The running game's process id, 0 when there is none.
inline std::atomic<std::uint32_t> game_pid{0};

}  // namespace mh
