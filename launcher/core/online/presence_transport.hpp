#pragma once
// The byte stream to the chat client: its Unix sockets on Linux, its named
// pipes on Windows. The frames above it are the same on both.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/fd.hpp"

namespace mh::online {

// Connects to the chat client's endpoint `name` (UTF-8): a Unix socket's path
// on Linux, a pipe's name (\\.\pipe\...) on Windows, where a pipe whose every
// instance is busy counts as not there. Reads and writes are limited to
// `timeout` where the system can bound them.
std::optional<base::UniqueFd> connect_presence_endpoint(const std::string& name,
                                                        std::chrono::milliseconds timeout);

// Writes all of `bytes`, giving up after `timeout` without progress (the
// socket's send time-out on Linux; on Windows an overlapped write, cancelled
// when it runs out). A gone peer gives an error, never SIGPIPE.
std::expected<void, std::error_code> write_stream(int fd, std::string_view bytes,
                                                  std::chrono::milliseconds timeout);

enum class Readiness { Readable, NotYet, Failed };

// Waits up to `within` for bytes (or the peer's close) to read.
Readiness wait_readable(int fd, std::chrono::milliseconds within);

// Reads what is there now, up to `size` bytes; 0 when the stream has ended (the
// peer's close or a failure), none when nothing was there after all.
std::optional<std::size_t> read_available(int fd, char* into, std::size_t size);

}  // namespace mh::online
