#include "platform/win32/single_instance.hpp"

#include <chrono>
#include <cstdint>

#include "platform/win32/pipe.hpp"
#include "platform/win32/text.hpp"

namespace mh::platform::win32 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Far above any real command line; keeps a confused peer from filling memory.
constexpr std::uint32_t kMaxPayload = 1 << 20;
constexpr DWORD kPipeBuffer = 64 * 1024;
// How long a later copy keeps trying while the first is still starting or ending.
constexpr auto kClaimPatience = std::chrono::seconds(3);
constexpr auto kClaimRetryDelay = milliseconds(20);
constexpr auto kPeerTimeout = milliseconds(2000);
// The first copy takes hand-overs only once its window exists: a later copy
// waits this long for the frame to be read and confirmed.
constexpr auto kAckTimeout = milliseconds(10'000);
constexpr char kAck = 'k';
// How often the first copy tries again to create a pipe whose name was taken.
constexpr DWORD kRetryPipeMillis = 250;

UniqueHandle create_pipe(const std::wstring& name, SECURITY_ATTRIBUTES* security, bool first) {
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  // The first instance must be this copy's own: a pipe of that name made by
  // anyone else beforehand makes the creation fail.
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  return UniqueHandle(::CreateNamedPipeW(
      name.c_str(), open_mode,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer,
      kPipeBuffer, 0, security));
}

// Whether the running copy took the hand-over; otherwise why not.
std::expected<void, std::string> hand_over(const std::wstring& pipe_name,
                                           const InstanceHandover& mine) {
  auto connection = open_pipe(pipe_name, kPeerTimeout, kAckTimeout);
  if (!connection) {
    return std::unexpected("cannot connect: " +
                           error_text(static_cast<DWORD>(connection.error().value())));
  }
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(connection->handle(), &server) ||
      !runs_as_current_user(server)) {
    return std::unexpected("the copy serving the pipe does not run as this user");
  }
  if (auto sent = connection->write_all(encode_handover(mine)); !sent) {
    return std::unexpected("cannot send: " + error_text(static_cast<DWORD>(sent.error().value())));
  }
  char ack = 0;
  if (!connection->read_exact(&ack, 1) || ack != kAck) {
    return std::unexpected("the running copy did not confirm");
  }
  return {};
}

}  // namespace

std::expected<InstanceNames, std::string> instance_names(std::string_view scope) {
  const auto wide_scope = widen(scope);
  if (!wide_scope || wide_scope->empty() || wide_scope->find(L'\\') != std::wstring::npos) {
    return std::unexpected("not an instance scope: " + std::string(scope));
  }
  auto sid = current_user_sid();
  if (!sid) return std::unexpected(sid.error());
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
    return std::unexpected("the session: " + error_text(::GetLastError()));
  }
  const std::wstring base = *wide_scope + L"-" + *sid;
  return InstanceNames{L"Local\\" + base,
                       L"\\\\.\\pipe\\" + base + L"-" + std::to_wstring(session)};
}

PipeInstanceGuard::PipeInstanceGuard(UniqueHandle mutex, UniqueHandle pipe, InstanceNames names,
                                     UserOnlySecurity security)
    : mutex_(std::move(mutex)),
      pipe_(std::move(pipe)),
      stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      names_(std::move(names)),
      security_(std::move(security)) {}

PipeInstanceGuard::~PipeInstanceGuard() {
  if (thread_.joinable()) {
    ::SetEvent(stop_.get());
    thread_.join();
  }
  pipe_.reset();
  mutex_.reset();
}

void PipeInstanceGuard::listen(Callback on_handover) {
  if (thread_.joinable()) return;
  on_handover_ = std::move(on_handover);
  thread_ = std::thread([this] { serve(); });
}

void PipeInstanceGuard::serve() {
  for (;;) {
    if (!pipe_) {
      pipe_ = create_pipe(names_.pipe, security_.get(), true);
      if (!pipe_) {
        if (::WaitForSingleObject(stop_.get(), kRetryPipeMillis) == WAIT_OBJECT_0) return;
        continue;
      }
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.get();
    bool connected = ::ConnectNamedPipe(pipe_.get(), &overlapped) != FALSE;
    const DWORD error = connected ? ERROR_SUCCESS : ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
      connected = true;
    } else if (error == ERROR_IO_PENDING) {
      const HANDLE waited[2] = {event_.get(), stop_.get()};
      const DWORD woken = ::WaitForMultipleObjects(2, waited, FALSE, INFINITE);
      if (woken != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe_.get(), &overlapped);
        DWORD ignored = 0;
        ::GetOverlappedResult(pipe_.get(), &overlapped, &ignored, TRUE);
        return;
      }
      DWORD ignored = 0;
      connected = ::GetOverlappedResult(pipe_.get(), &overlapped, &ignored, FALSE) != FALSE;
    }
    if (connected) take_one();
    ::DisconnectNamedPipe(pipe_.get());
    if (!connected && error != ERROR_IO_PENDING && error != ERROR_NO_DATA) {
      // The instance is unusable: make a fresh one at the next turn.
      pipe_.reset();
    }
    if (::WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
  }
}

void PipeInstanceGuard::take_one() {
  ULONG client = 0;
  if (!::GetNamedPipeClientProcessId(pipe_.get(), &client) || !runs_as_current_user(client)) {
    return;
  }
  std::string frame(kHandoverHeaderSize, '\0');
  if (!pipe_read_exact(pipe_.get(), event_.get(), frame.data(), kHandoverHeaderSize, kPeerTimeout))
    return;
  const std::uint32_t length = handover_payload_length(frame);
  if (length > kMaxPayload) return;
  frame.resize(kHandoverHeaderSize + length);
  if (!pipe_read_exact(pipe_.get(), event_.get(), frame.data() + kHandoverHeaderSize, length,
                       kPeerTimeout)) {
    return;
  }
  auto handover = decode_handover(frame);
  if (!handover) return;
  if (!pipe_write_all(pipe_.get(), event_.get(), std::string_view(&kAck, 1), kPeerTimeout)) return;
  // Disconnecting drops what the peer has not read yet: wait for it to close
  // its end after reading the confirmation.
  char after = 0;
  (void)pipe_read_exact(pipe_.get(), event_.get(), &after, 1, kPeerTimeout);
  if (on_handover_) on_handover_(std::move(*handover));
}

std::expected<PipeInstanceClaim, std::string> claim_single_instance(std::string_view scope,
                                                                    const InstanceHandover& mine) {
  auto names = instance_names(scope);
  if (!names) return std::unexpected(names.error());
  const auto give_up = Clock::now() + kClaimPatience;
  for (;;) {
    auto security = UserOnlySecurity::make();
    if (!security) return std::unexpected(security.error());
    UniqueHandle mutex(::CreateMutexW(security->get(), FALSE, names->mutex.c_str()));
    const DWORD created = ::GetLastError();
    if (mutex && created != ERROR_ALREADY_EXISTS) {
      UniqueHandle pipe = create_pipe(names->pipe, security->get(), true);
      return PipeInstanceClaim(std::make_unique<PipeInstanceGuard>(
          std::move(mutex), std::move(pipe), std::move(*names), std::move(*security)));
    }
    if (!mutex && created != ERROR_ACCESS_DENIED) {
      return std::unexpected("cannot create the instance mutex: " + error_text(created));
    }
    // A copy is running (or another user squats the name: access denied). Keep
    // trying for a while, never start beside it.
    mutex.reset();
    auto delivered = hand_over(names->pipe, mine);
    if (delivered) return PipeInstanceClaim(HandedOver{});
    if (Clock::now() >= give_up) {
      return PipeInstanceClaim(
          Unreachable{"another copy is running but cannot be reached: " + delivered.error()});
    }
    std::this_thread::sleep_for(kClaimRetryDelay);
  }
}

}  // namespace mh::platform::win32
