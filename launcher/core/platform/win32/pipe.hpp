#pragma once
// Named pipes with time-outs: every read and write is overlapped and given up
// (cancelled) when it has not completed in time, so a frozen peer never holds
// the thread.

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/win32/handle.hpp"

namespace mh::platform::win32 {

// Writes all of `bytes` to the overlapped handle `pipe`, using the manual-reset
// event `event`; a time-out fails with ERROR_TIMEOUT.
std::expected<void, std::error_code> pipe_write_all(HANDLE pipe, HANDLE event,
                                                    std::string_view bytes,
                                                    std::chrono::milliseconds timeout);
// Reads exactly `size` bytes; the peer's close before that fails with
// ERROR_HANDLE_EOF (or the broken-pipe error the system gives).
std::expected<void, std::error_code> pipe_read_exact(HANDLE pipe, HANDLE event, char* into,
                                                     std::size_t size,
                                                     std::chrono::milliseconds timeout);

// One end of a pipe, opened for overlapped I/O, with its time-out.
class PipeConnection {
 public:
  PipeConnection() = default;
  PipeConnection(UniqueHandle pipe, std::chrono::milliseconds timeout);

  explicit operator bool() const { return static_cast<bool>(pipe_); }
  HANDLE handle() const { return pipe_.get(); }
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  std::expected<void, std::error_code> write_all(std::string_view bytes);
  std::expected<void, std::error_code> read_exact(char* into, std::size_t size);
  void close() { pipe_.reset(); }

 private:
  UniqueHandle pipe_;
  UniqueHandle event_;
  std::chrono::milliseconds timeout_{0};
};

// Opens the client end of the pipe `name` (\\.\pipe\...) for reading and
// writing, for overlapped I/O. The server may only identify this process, never
// act as it. While every instance of the pipe is busy it waits, up to
// `busy_wait`, then fails with ERROR_PIPE_BUSY; a pipe that does not exist
// fails at once with ERROR_FILE_NOT_FOUND.
std::expected<UniqueHandle, std::error_code> open_pipe_handle(const std::wstring& name,
                                                              std::chrono::milliseconds busy_wait);

// The same, as a connection whose reads and writes are limited to `timeout`.
std::expected<PipeConnection, std::error_code> open_pipe(const std::wstring& name,
                                                         std::chrono::milliseconds busy_wait,
                                                         std::chrono::milliseconds timeout);

}  // namespace mh::platform::win32
