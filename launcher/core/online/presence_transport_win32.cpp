// The chat client's named pipes as a byte stream: a pipe opened for plain
// (not overlapped) I/O under a descriptor of the C runtime, and readiness
// learnt by peeking, so that the frame reader's waits stay bounded.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>

#include "online/presence_transport.hpp"

namespace mh::online {
namespace {

constexpr auto kPeekInterval = std::chrono::milliseconds(10);

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Bytes waiting in the pipe; none when it is broken (the peer has gone).
std::optional<DWORD> available(int fd) {
  DWORD bytes = 0;
  if (!::PeekNamedPipe(handle_of(fd), nullptr, 0, nullptr, &bytes, nullptr)) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<base::UniqueFd> connect_presence_endpoint(const std::filesystem::path& /*folder*/,
                                                        int n,
                                                        std::chrono::milliseconds /*timeout*/) {
  const std::wstring name = L"\\\\.\\pipe\\discord-ipc-" + std::to_wstring(n);
  // The chat client may identify this process, never act as it.
  const HANDLE pipe =
      ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return std::nullopt;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(pipe), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(pipe);
    return std::nullopt;
  }
  return base::UniqueFd(fd);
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
  const auto chunk = static_cast<unsigned>(std::min<std::size_t>(size, *bytes));
  const int n = ::_read(fd, into, chunk);
  if (n < 0) return 0;
  return static_cast<std::size_t>(n);
}

}  // namespace mh::online
