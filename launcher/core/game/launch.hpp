#pragma once
// Process-wide state of the game launch, shared by play, its watcher and the
// quick commands.

#include <atomic>
#include <cstdint>

namespace mh {

// Set from false to true by compare-and-exchange when play starts; cleared when
// play fails or the game exits.
inline std::atomic<bool> game_running{false};

// The running game's process id, 0 when there is none.
inline std::atomic<std::uint32_t> game_pid{0};

}  // namespace mh
