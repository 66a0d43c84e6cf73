// The chat client's side on Windows: the server end of a named pipe, and
// relays that serve named pipes of the test's own and carry each connection's
// bytes, both ways and unchanged, to the test world's loopback port of the same
// number. The launcher's end of either is opened by the presence transport.
#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "chat_peer.hpp"
#include "online/presence_transport.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace mh::testing {
namespace {

using platform::win32::UniqueHandle;
using namespace std::chrono_literals;

constexpr DWORD kPipeBuffer = 65'536;
// How long a relay waits for the world to end its side once the launcher has
// ended its own, so that the world sees an orderly end.
constexpr DWORD kEndingWait = 5'000;

// A pipe name prefix no other test or program uses.
std::wstring fresh_prefix(const wchar_t* what) {
  static std::atomic<int> counter{0};
  return L"\\\\.\\pipe\\mh-test-" + std::wstring(what) + L"-" +
         std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L"-";
}

UniqueHandle manual_event() {
  return UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// One more listening instance of the pipe `name`.
UniqueHandle pipe_instance(const std::wstring& name, DWORD open_mode) {
  return UniqueHandle(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | open_mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
      PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, nullptr));
}

// Waits for an overlapped operation on `handle`; one still running when `stop`
// is set is cancelled. The bytes it moved; none when it failed or was stopped.
std::optional<DWORD> finish(HANDLE handle, OVERLAPPED& operation, HANDLE stop) {
  const HANDLE waits[] = {operation.hEvent, stop};
  if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
    ::CancelIoEx(handle, &operation);
  }
  DWORD moved = 0;
  if (!::GetOverlappedResult(handle, &operation, &moved, TRUE)) return std::nullopt;
  return moved;
}

bool write_pipe(HANDLE pipe, HANDLE done, const char* bytes, std::size_t size, HANDLE stop) {
  while (size > 0) {
    OVERLAPPED writing{};
    writing.hEvent = done;
    ::ResetEvent(done);
    if (!::WriteFile(pipe, bytes, static_cast<DWORD>(size), nullptr, &writing) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    const std::optional<DWORD> moved = finish(pipe, writing, stop);
    if (!moved || *moved == 0) return false;
    bytes += *moved;
    size -= *moved;
  }
  return true;
}

// Sends all of the bytes on the non-blocking socket, unless `stop` is set.
bool send_all(SOCKET socket, const char* bytes, std::size_t size, HANDLE stop) {
  while (size > 0) {
    const int sent = ::send(socket, bytes, static_cast<int>(size), 0);
    if (sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
      if (::WaitForSingleObject(stop, 1) == WAIT_OBJECT_0) return false;
      continue;
    }
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

SOCKET connect_loopback(unsigned short port) {
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return socket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(socket);
    return INVALID_SOCKET;
  }
  return socket;
}

// Carries one connection's bytes between the launcher's pipe and the world's
// socket until either side ends it; the other side's end follows. When the
// world ends, the pipe is closed rather than disconnected, as a disconnect
// throws away what the launcher has not read yet.
void relay_connection(UniqueHandle pipe, unsigned short port, HANDLE stop) {
  const SOCKET socket = connect_loopback(port);
  if (socket == INVALID_SOCKET) return;
  const WSAEVENT network = ::WSACreateEvent();
  ::WSAEventSelect(socket, network, FD_READ | FD_CLOSE);
  const UniqueHandle read_done = manual_event();
  const UniqueHandle write_done = manual_event();
  std::vector<char> from_pipe(kPipeBuffer);
  std::vector<char> from_socket(kPipeBuffer);
  OVERLAPPED reading{};
  reading.hEvent = read_done.get();
  const auto read_next = [&] {
    ::ResetEvent(read_done.get());
    reading = OVERLAPPED{.hEvent = read_done.get()};
    return ::ReadFile(pipe.get(), from_pipe.data(), kPipeBuffer, nullptr, &reading) ||
           ::GetLastError() == ERROR_IO_PENDING;
  };
  bool reading_pipe = read_next();
  bool pipe_writable = true;
  bool socket_open = true;
  std::optional<ULONGLONG> ending_since;
  while (socket_open) {
    if (!reading_pipe && !ending_since) {
      // The launcher has ended its side: so does the world's, once it has
      // answered its own end.
      ::shutdown(socket, SD_SEND);
      ending_since = ::GetTickCount64();
    }
    DWORD wait = INFINITE;
    if (ending_since) {
      const ULONGLONG spent = ::GetTickCount64() - *ending_since;
      if (spent >= kEndingWait) break;
      wait = static_cast<DWORD>(kEndingWait - spent);
    }
    std::vector<HANDLE> waits{stop, network};
    if (reading_pipe) waits.push_back(read_done.get());
    const DWORD woke =
        ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, wait);
    if (woke == WAIT_OBJECT_0 || woke == WAIT_TIMEOUT || woke == WAIT_FAILED) break;
    if (woke == WAIT_OBJECT_0 + 2) {
      DWORD moved = 0;
      if (::GetOverlappedResult(pipe.get(), &reading, &moved, FALSE) && moved > 0) {
        if (!send_all(socket, from_pipe.data(), moved, stop)) socket_open = false;
        reading_pipe = read_next();
      } else {
        reading_pipe = false;
      }
      continue;
    }
    WSANETWORKEVENTS events{};
    ::WSAEnumNetworkEvents(socket, network, &events);
    for (;;) {
      const int got = ::recv(socket, from_socket.data(), kPipeBuffer, 0);
      if (got == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) break;
      if (got <= 0) {
        socket_open = false;
        break;
      }
      // A launcher that no longer reads loses the rest; its own end is still
      // learnt from the pipe's reads.
      if (pipe_writable) {
        pipe_writable = write_pipe(pipe.get(), write_done.get(), from_socket.data(),
                                   static_cast<std::size_t>(got), stop);
      }
    }
  }
  if (reading_pipe) {
    ::CancelIoEx(pipe.get(), &reading);
    DWORD ignored = 0;
    ::GetOverlappedResult(pipe.get(), &reading, &ignored, TRUE);
  }
  pipe.reset();
  ::closesocket(socket);
  ::WSACloseEvent(network);
}

}  // namespace

// --- a connected pair --------------------------------------------------------

struct ChatStream::Ends {
  UniqueHandle server;
  base::UniqueFd reader;
};

ChatStream::ChatStream() : ends_(std::make_unique<Ends>()) {
  const std::wstring name = fresh_prefix(L"stream") + L"0";
  ends_->server = pipe_instance(name, 0);
  if (!ends_->server) return;
  auto reader = online::connect_presence_endpoint(platform::win32::narrow(name), 5s);
  if (!reader) return;
  ends_->reader = std::move(*reader);
  // The client came first: the pipe is connected already.
  if (!::ConnectNamedPipe(ends_->server.get(), nullptr) &&
      ::GetLastError() != ERROR_PIPE_CONNECTED) {
    ends_->server.reset();
  }
}

ChatStream::~ChatStream() = default;

ChatStream::operator bool() const {
  return ends_->reader && ends_->server;
}

int ChatStream::reader() const {
  return ends_->reader.get();
}

bool ChatStream::send(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(ends_->server.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) ||
        written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

void ChatStream::hang_up() {
  ends_->server.reset();
}

// --- the world's chat client behind pipes of the test's own ---------------------

// One pipe name's server: it keeps an instance listening, and relays each
// connection on a thread of its own.
struct ChatEndpoints::Relays {
  UniqueHandle stop = manual_event();
  std::mutex lock;
  std::vector<std::thread> threads;

  ~Relays() {
    ::SetEvent(stop.get());
    std::vector<std::thread> ending;
    {
      std::lock_guard guard(lock);
      ending.swap(threads);
    }
    for (std::thread& thread : ending) thread.join();
    // The acceptors started no relay after they saw the stop.
    std::lock_guard guard(lock);
    for (std::thread& thread : threads) thread.join();
  }

  void serve(const std::wstring& name, unsigned short port) {
    UniqueHandle listening = pipe_instance(name, FILE_FLAG_OVERLAPPED);
    if (!listening) return;
    std::lock_guard guard(lock);
    threads.emplace_back([this, name, port, first = std::move(listening)]() mutable {
      accept(name, port, std::move(first));
    });
  }

  void accept(const std::wstring& name, unsigned short port, UniqueHandle listening) {
    const UniqueHandle connected = manual_event();
    while (listening) {
      OVERLAPPED connecting{};
      connecting.hEvent = connected.get();
      ::ResetEvent(connected.get());
      bool joined = ::ConnectNamedPipe(listening.get(), &connecting) != 0;
      if (!joined) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_PIPE_CONNECTED) {
          joined = true;
        } else if (error == ERROR_IO_PENDING) {
          joined = finish(listening.get(), connecting, stop.get()).has_value();
        }
      }
      if (::WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) return;
      // The next client finds an instance listening before this one is served.
      UniqueHandle next = pipe_instance(name, FILE_FLAG_OVERLAPPED);
      if (joined) {
        std::lock_guard guard(lock);
        threads.emplace_back([this, port, pipe = std::move(listening)]() mutable {
          relay_connection(std::move(pipe), port, stop.get());
        });
      }
      listening = std::move(next);
    }
  }
};

ChatEndpoints::ChatEndpoints(const nlohmann::json& chat) : relays_(std::make_unique<Relays>()) {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  const std::wstring prefix = fresh_prefix(L"chat");
  prefix_ = platform::win32::narrow(prefix);
  for (const auto& [number, port] : chat["ports"].items()) {
    relays_->serve(prefix + platform::win32::widen(number).value_or(L"x"),
                   port.get<unsigned short>());
  }
}

ChatEndpoints::~ChatEndpoints() = default;

NoChatClient::NoChatClient() : prefix_(platform::win32::narrow(fresh_prefix(L"nobody"))) {}

}  // namespace mh::testing
