// The chat client's named pipes as a byte stream: a pipe opened for overlapped
// I/O under a descriptor of the C runtime (which only owns and closes it), so
// that every write and read is bounded by a time-out and cancelled when it
// runs out; readiness is learnt by peeking, so the frame reader's waits stay
// bounded too.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>

#include "online/presence_transport.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/pipe.hpp"
#include "platform/win32/text.hpp"

namespace mh::online {
namespace {

using platform::win32::UniqueHandle;

constexpr auto kPeekInterval = std::chrono::milliseconds(10);
// A read of bytes already waiting completes at once; the bound only keeps a
// misbehaving system from holding the thread.
constexpr auto kWaitingBytesRead = std::chrono::milliseconds(1'000);

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Bytes waiting in the pipe; none when it is broken (the peer has gone).
std::optional<DWORD> available(int fd) {
  DWORD bytes = 0;
  if (!::PeekNamedPipe(handle_of(fd), nullptr, 0, nullptr, &bytes, nullptr)) return std::nullopt;
  return bytes;
}

// The manual-reset event one overlapped operation completes.
UniqueHandle completion_event() {
  return UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

}  // namespace

std::optional<base::UniqueFd> connect_presence_endpoint(const std::string& name,
                                                        std::chrono::milliseconds /*timeout*/) {
  const std::optional<std::wstring> wide = platform::win32::widen(name);
  if (!wide) return std::nullopt;
  // A busy pipe is passed over at once, as a socket that refuses is.
  auto pipe = platform::win32::open_pipe_handle(*wide, std::chrono::milliseconds(0));
  if (!pipe) return std::nullopt;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(pipe->get()), _O_RDWR | _O_BINARY);
  if (fd < 0) return std::nullopt;
  (void)pipe->release();  // the descriptor owns it now
  return base::UniqueFd(fd);
}

std::expected<void, std::error_code> write_stream(int fd, std::string_view bytes,
                                                  std::chrono::milliseconds timeout) {
  const UniqueHandle event = completion_event();
  if (!event) return std::unexpected(platform::win32::last_error());
  // A write that runs out of time is cancelled before this returns; the caller
  // then closes the pipe, as a frame may have been cut.
  return platform::win32::pipe_write_all(handle_of(fd), event.get(), bytes, timeout);
}

Readiness wait_readable(int fd, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    const std::optional<DWORD> bytes = available(fd);
    // A broken pipe reads as the peer's close, as a socket's does.
    if (!bytes || *bytes > 0) return Readiness::Readable;
    if (std::chrono::steady_clock::now() >= deadline) return Readiness::NotYet;
    std::this_thread::sleep_for(kPeekInterval);
  }
}

std::optional<std::size_t> read_available(int fd, char* into, std::size_t size) {
  const std::optional<DWORD> bytes = available(fd);
  if (!bytes) return 0;  // the peer has gone
  if (*bytes == 0) return std::nullopt;
  const UniqueHandle event = completion_event();
  if (!event) return 0;
  const std::size_t chunk = std::min<std::size_t>(size, *bytes);
  if (!platform::win32::pipe_read_exact(handle_of(fd), event.get(), into, chunk,
                                        kWaitingBytesRead)) {
    return 0;
  }
  return chunk;
}

}  // namespace mh::online
