/*
 * Client I/O on named pipes in which no step waits past its limit. open_pipe_handle opens the
 * client end, retrying only while every instance is busy; open_pipe wraps the handle in a
 * PipeConnection together with a manual-reset event and a per-operation time-out. write_all and
 * read_exact check that both handles exist, then loop over transfer in pieces of at most 1 MiB;
 * each piece is one overlapped ReadFile or WriteFile that is waited on, and is cancelled and
 * drained when the wait runs out. Failures are Windows codes in the system category.
 */
#include "platform/win32/pipe.hpp"

#include <algorithm>
#include <climits>

#include "platform/win32/text.hpp"

namespace mh::platform::win32 {
namespace {

using Clock = std::chrono::steady_clock;

std::error_code windows_error(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

// Negative counts become 0, and large ones stop at INFINITE - 1, so a long time-out is never
// turned into an endless wait.
DWORD wait_millis(std::chrono::milliseconds timeout) {
  return static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, INFINITE - 1));
}

// One overlapped read or write; the bytes it moved.
std::expected<DWORD, std::error_code> transfer(HANDLE pipe, HANDLE event, bool write, char* buffer,
                                               DWORD size, std::chrono::milliseconds timeout) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  // No byte count is passed because the I/O is overlapped; the count comes from
  // GetOverlappedResult below.
  const BOOL done = write ? ::WriteFile(pipe, buffer, size, nullptr, &overlapped)
                          : ::ReadFile(pipe, buffer, size, nullptr, &overlapped);
  // Fails at once with any error other than "pending", such as a broken pipe.
  if (!done && ::GetLastError() != ERROR_IO_PENDING) {
    return std::unexpected(last_error());
  }
  // When the call finished at once (done), there is no wait; otherwise a timed-out or failed wait
  // takes the cancel path.
  if (!done && ::WaitForSingleObject(event, wait_millis(timeout)) != WAIT_OBJECT_0) {
    // The operation must be over before its OVERLAPPED leaves this frame.
    ::CancelIoEx(pipe, &overlapped);
    DWORD ignored = 0;
    ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    return std::unexpected(windows_error(ERROR_TIMEOUT));
  }
  DWORD moved = 0;
  // FALSE is enough here: the operation has already finished, either at once or by the signalled
  // event.
  if (!::GetOverlappedResult(pipe, &overlapped, &moved, FALSE)) {
    return std::unexpected(last_error());
  }
  return moved;
}

// At most 1 << 20 = 1,048,576 bytes, so the size fits a DWORD; 3 MiB left takes three transfers.
DWORD chunk(std::size_t left) {
  return static_cast<DWORD>(std::min<std::size_t>(left, 1 << 20));
}

}  // namespace

std::expected<void, std::error_code> pipe_write_all(HANDLE pipe, HANDLE event,
                                                    std::string_view bytes,
                                                    std::chrono::milliseconds timeout) {
  // WriteFile only reads the buffer.
  char* buffer = const_cast<char*>(bytes.data());
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto moved = transfer(pipe, event, true, buffer + at, chunk(bytes.size() - at), timeout);
    if (!moved) return std::unexpected(moved.error());
    // A write that moves nothing would loop forever, so it ends as ERROR_NO_DATA.
    if (*moved == 0) return std::unexpected(windows_error(ERROR_NO_DATA));
    at += *moved;
  }
  return {};
}

std::expected<void, std::error_code> pipe_read_exact(HANDLE pipe, HANDLE event, char* into,
                                                     std::size_t size,
                                                     std::chrono::milliseconds timeout) {
  std::size_t at = 0;
  while (at < size) {
    auto moved = transfer(pipe, event, false, into + at, chunk(size - at), timeout);
    if (!moved) return std::unexpected(moved.error());
    // A read of zero bytes means the peer closed before `size` bytes arrived.
    if (*moved == 0) return std::unexpected(windows_error(ERROR_HANDLE_EOF));
    at += *moved;
  }
  return {};
}

// A manual-reset event, initially unset; if CreateEventW fails, event_ stays empty and every read
// and write fails with ERROR_INVALID_HANDLE.
PipeConnection::PipeConnection(UniqueHandle pipe, std::chrono::milliseconds timeout)
    : pipe_(std::move(pipe)),
      event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      timeout_(timeout) {}

std::expected<void, std::error_code> PipeConnection::write_all(std::string_view bytes) {
  if (!pipe_ || !event_) return std::unexpected(windows_error(ERROR_INVALID_HANDLE));
  return pipe_write_all(pipe_.get(), event_.get(), bytes, timeout_);
}

std::expected<void, std::error_code> PipeConnection::read_exact(char* into, std::size_t size) {
  if (!pipe_ || !event_) return std::unexpected(windows_error(ERROR_INVALID_HANDLE));
  return pipe_read_exact(pipe_.get(), event_.get(), into, size, timeout_);
}

std::expected<UniqueHandle, std::error_code> open_pipe_handle(const std::wstring& name,
                                                              std::chrono::milliseconds busy_wait) {
  // The deadline is fixed once, so all retries share one busy_wait.
  const auto give_up = Clock::now() + busy_wait;
  for (;;) {
    // Share mode 0; SECURITY_IDENTIFICATION lets the server identify this process but not act as
    // it.
    UniqueHandle pipe(::CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) return pipe;
    const DWORD error = ::GetLastError();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
    // Only ERROR_PIPE_BUSY is retried, and only while time is left; a busy_wait of 0 fails after
    // the first try. The wait is at least 1 ms because 0 asks WaitNamedPipeW for the pipe's
    // default time-out.
    if (error != ERROR_PIPE_BUSY || left.count() <= 0) return std::unexpected(windows_error(error));
    // Returns when an instance is free (or at once when the pipe went away);
    // the next CreateFileW may still lose the race for it.
    ::WaitNamedPipeW(name.c_str(), std::max<DWORD>(1, wait_millis(left)));
  }
}

std::expected<PipeConnection, std::error_code> open_pipe(const std::wstring& name,
                                                         std::chrono::milliseconds busy_wait,
                                                         std::chrono::milliseconds timeout) {
  // busy_wait limits only the opening; timeout then limits each read and write.
  auto pipe = open_pipe_handle(name, busy_wait);
  if (!pipe) return std::unexpected(pipe.error());
  return PipeConnection(std::move(*pipe), timeout);
}

}  // namespace mh::platform::win32
