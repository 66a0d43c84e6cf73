/*
 * Finds the chat client's pipe by trying each numbered name in turn.
 */
#include "platform/win32/presence_pipe.hpp"

namespace mh::platform::win32 {

std::optional<PipeConnection> open_presence_pipe(std::chrono::milliseconds timeout,
                                                 const std::wstring& prefix) {
  for (int n = 0; n < kPresencePipeCount; ++n) {
    // A busy_wait of 0 means a busy pipe is passed over at once.
    auto connection = open_pipe(prefix + std::to_wstring(n), std::chrono::milliseconds(0), timeout);
    if (connection) return std::move(*connection);
  }
  return std::nullopt;
}

}  // namespace mh::platform::win32
