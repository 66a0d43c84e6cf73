#include "online/discord.hpp"

#include <pthread.h>

#ifdef _WIN32
#include <windows.h>

#include <thread>

#include "platform/win32/presence_pipe.hpp"
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace mh {

void PresenceControl::set_enabled(bool enabled) {
  {
    std::lock_guard guard(switch_lock_);
    enabled_ = enabled;
  }
  changed_.notify_all();
}

bool PresenceControl::enabled() {
  std::lock_guard guard(switch_lock_);
  return enabled_;
}

void PresenceControl::report(std::string status, bool connected) {
  {
    std::lock_guard guard(status_lock_);
    status_ = std::move(status);
  }
  connected_.store(connected);
}

std::optional<std::string> PresenceControl::status() {
  std::lock_guard guard(status_lock_);
  return status_;
}

bool PresenceControl::connected() const {
  return connected_.load();
}

void PresenceControl::wait_for_change(bool seen, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock hold(switch_lock_);
  changed_.wait_until(hold, deadline, [&] { return enabled_ != seen || stop_; });
}

void PresenceControl::request_stop() {
  {
    std::lock_guard guard(switch_lock_);
    stop_ = true;
  }
  changed_.notify_all();
}

bool PresenceControl::stop_requested() {
  std::lock_guard guard(switch_lock_);
  return stop_;
}

PresenceControl& presence_control() {
  // Never destroyed: the presence thread waits on it until the process ends.
  static PresenceControl* const instance = new PresenceControl();
  return *instance;
}

void set_presence_enabled(bool enabled) {
  presence_control().set_enabled(enabled);
}
bool presence_enabled() {
  return presence_control().enabled();
}
void report_presence(std::string status, bool connected) {
  presence_control().report(std::move(status), connected);
}
std::optional<std::string> presence_status() {
  return presence_control().status();
}
bool presence_connected() {
  return presence_control().connected();
}

namespace online {
namespace {

constexpr int kSocketCount = 10;
constexpr std::size_t kPresenceStack = std::size_t{2} << 20;

#ifndef _WIN32
timeval as_timeval(std::chrono::milliseconds time) {
  timeval out{};
  out.tv_sec = static_cast<time_t>(time.count() / 1000);
  out.tv_usec = static_cast<suseconds_t>((time.count() % 1000) * 1000);
  return out;
}

std::optional<base::UniqueFd> connect_to(const std::filesystem::path& path,
                                         std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& name = path.native();
  if (name.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  // Set before the connect: the send time-out also bounds a connect that waits
  // for room in a busy listener's queue.
  const timeval limit = as_timeval(timeout);
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return std::nullopt;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::nullopt;
  }
  return fd;
}

#endif

std::uint64_t wall_clock_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

#ifdef _WIN32
// The chat client's named pipe. A read waits for the pipe to hold bytes,
// asking the wait's `abandon` in between, so no read is ever left pending.
using Connection = platform::win32::PipeConnection;

constexpr auto kPipePollStep = std::chrono::milliseconds(10);

std::expected<void, FrameReadEnd> read_exact_within(Connection& pipe, char* out, std::size_t size,
                                                    const FrameWait& wait) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  std::size_t done = 0;
  auto heard = steady_clock::now();
  while (done < size) {
    if (wait.abandon && wait.abandon()) return std::unexpected(FrameReadEnd::Abandoned);
    const auto left = duration_cast<milliseconds>(std::min(wait.deadline, heard + wait.silence) -
                                                  steady_clock::now());
    if (left.count() <= 0) return std::unexpected(FrameReadEnd::Failed);
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe.handle(), nullptr, 0, nullptr, &available, nullptr)) {
      return std::unexpected(FrameReadEnd::Failed);
    }
    if (available == 0) {
      std::this_thread::sleep_for(std::min({left, wait.check_every, milliseconds(kPipePollStep)}));
      continue;
    }
    // Bytes are there: the read completes at once.
    const std::size_t take = std::min<std::size_t>(available, size - done);
    if (!pipe.read_exact(out + done, take)) return std::unexpected(FrameReadEnd::Failed);
    done += take;
    heard = steady_clock::now();
  }
  return {};
}

std::expected<void, std::error_code> write_frame(Connection& pipe, std::uint32_t opcode,
                                                 std::string_view payload) {
  return pipe.write_all(encode_ipc_frame(opcode, payload));
}

std::expected<IpcFrame, FrameReadEnd> read_frame(Connection& pipe, const FrameWait& wait) {
  char head[kFrameHeaderBytes];
  if (auto read = read_exact_within(pipe, head, sizeof head, wait); !read) {
    return std::unexpected(read.error());
  }
  auto header = decode_frame_header(std::string_view(head, sizeof head));
  if (!header) return std::unexpected(FrameReadEnd::Failed);
  std::string payload(header->length, '\0');
  if (auto read = read_exact_within(pipe, payload.data(), payload.size(), wait); !read) {
    return std::unexpected(read.error());
  }
  auto frame = decode_frame_payload(*header, payload);
  if (!frame) return std::unexpected(FrameReadEnd::Failed);
  return std::move(*frame);
}

void close_connection(Connection pipe) {
  (void)write_frame(pipe, kOpClose, "{}");
  pipe.close();
}

std::optional<Connection> open_connection(const PresenceSettings& settings) {
  if (settings.pipe_prefix.empty())
    return platform::win32::open_presence_pipe(settings.socket_timeout);
  return platform::win32::open_presence_pipe(settings.socket_timeout, settings.pipe_prefix);
}

std::uint64_t own_pid() {
  return ::GetCurrentProcessId();
}
#else
// Reads exactly `size` bytes within the wait's bounds.
std::expected<void, FrameReadEnd> read_exact_within(int fd, char* out, std::size_t size,
                                                    const FrameWait& wait) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  std::size_t done = 0;
  auto heard = steady_clock::now();
  while (done < size) {
    if (wait.abandon && wait.abandon()) return std::unexpected(FrameReadEnd::Abandoned);
    const auto now = steady_clock::now();
    const auto left =
        duration_cast<milliseconds>(std::min(wait.deadline, heard + wait.silence) - now);
    if (left.count() <= 0) return std::unexpected(FrameReadEnd::Failed);
    pollfd watched{fd, POLLIN, 0};
    const int ready =
        ::poll(&watched, 1, static_cast<int>(std::min(left, wait.check_every).count()));
    if (ready < 0 && errno != EINTR) return std::unexpected(FrameReadEnd::Failed);
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd, out + done, size - done, MSG_DONTWAIT);
    if (n == 0) return std::unexpected(FrameReadEnd::Failed);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(FrameReadEnd::Failed);
    }
    done += static_cast<std::size_t>(n);
    heard = steady_clock::now();
  }
  return {};
}

// The chat client's Unix socket.
using Connection = base::UniqueFd;

std::expected<void, std::error_code> write_frame(Connection& fd, std::uint32_t opcode,
                                                 std::string_view payload) {
  return write_ipc_frame(fd.get(), opcode, payload);
}

std::expected<IpcFrame, FrameReadEnd> read_frame(Connection& fd, const FrameWait& wait) {
  return read_ipc_frame(fd.get(), wait);
}

void close_connection(Connection fd) {
  presence_close(std::move(fd));
}

std::optional<Connection> open_connection(const PresenceSettings& settings) {
  return open_presence_socket(settings.socket_folder, settings.socket_timeout);
}

std::uint64_t own_pid() {
  return static_cast<std::uint64_t>(::getpid());
}
#endif

struct Attempt {
  const PresenceSettings& settings;
  const PresenceActivity& activity;
  std::uint64_t pid;
  PresenceControl& control;

  // One answer within the frame's deadline; abandoned once the switch is off.
  std::expected<IpcFrame, FrameReadEnd> read_answer(Connection& fd) {
    return read_frame(
        fd,
        FrameWait{.deadline = std::chrono::steady_clock::now() + settings.frame_timeout,
                  .silence = settings.socket_timeout,
                  .abandon = [this] { return !control.enabled() || control.stop_requested(); }});
  }

  std::optional<Connection> unreachable() {
    control.report(std::string(kPresenceUnreachable), false);
    return std::nullopt;
  }

  std::optional<Connection> dropped(Connection fd) {
    control.report(std::string(kPresenceDropped), false);
    close_connection(std::move(fd));
    return std::nullopt;
  }

  // The connection when the chat client accepted the activity.
  std::optional<Connection> run() {
    if (!is_application_id(settings.application_id)) return unreachable();
    auto fd = open_connection(settings);
    if (!fd) return unreachable();
    // A failed handshake closes the socket without a close frame.
    if (!write_frame(*fd, kOpHandshake, handshake_payload(settings.application_id))) {
      return unreachable();
    }
    auto ready = read_answer(*fd);
    // Switched off while waiting: the next pass reports it; nothing else is told.
    if (!ready && ready.error() == FrameReadEnd::Abandoned) return std::nullopt;
    if (!ready || ready->opcode != kOpFrame) return unreachable();
    if (!write_frame(*fd, kOpFrame, activity_payload(activity, pid))) {
      return dropped(std::move(*fd));
    }
    auto answer = read_answer(*fd);
    if (!answer && answer.error() == FrameReadEnd::Abandoned) {
      close_connection(std::move(*fd));
      return std::nullopt;
    }
    if (!answer || answer->opcode != kOpFrame) return dropped(std::move(*fd));
    PresenceOutcome outcome = judge_activity_answer(answer->payload);
    const bool connected = outcome.connected;
    control.report(std::move(outcome.status), connected);
    if (!connected) {
      close_connection(std::move(*fd));
      return std::nullopt;
    }
    return fd;
  }
};

void* presence_thread_body(void* raw) noexcept {
  ::pthread_setname_np(::pthread_self(), "presence");
  const std::unique_ptr<PresenceSettings> settings(static_cast<PresenceSettings*>(raw));
  run_presence(*settings, presence_control());
  return nullptr;
}

}  // namespace

std::filesystem::path presence_socket_folder(
    const std::function<const char*(const char*)>& lookup) {
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* value = lookup(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

#ifndef _WIN32
std::expected<void, std::error_code> write_ipc_frame(int fd, std::uint32_t opcode,
                                                     std::string_view payload) {
  return base::write_all(fd, encode_ipc_frame(opcode, payload));
}

std::optional<IpcFrame> read_ipc_frame(int fd) {
  char head[kFrameHeaderBytes];
  if (!base::read_exact(fd, head, sizeof head)) return std::nullopt;
  auto header = decode_frame_header(std::string_view(head, sizeof head));
  if (!header) return std::nullopt;
  std::string payload(header->length, '\0');
  if (!base::read_exact(fd, payload.data(), payload.size())) return std::nullopt;
  return decode_frame_payload(*header, payload);
}

std::expected<IpcFrame, FrameReadEnd> read_ipc_frame(int fd, const FrameWait& wait) {
  char head[kFrameHeaderBytes];
  if (auto read = read_exact_within(fd, head, sizeof head, wait); !read) {
    return std::unexpected(read.error());
  }
  auto header = decode_frame_header(std::string_view(head, sizeof head));
  if (!header) return std::unexpected(FrameReadEnd::Failed);
  std::string payload(header->length, '\0');
  if (auto read = read_exact_within(fd, payload.data(), payload.size(), wait); !read) {
    return std::unexpected(read.error());
  }
  auto frame = decode_frame_payload(*header, payload);
  if (!frame) return std::unexpected(FrameReadEnd::Failed);
  return std::move(*frame);
}

void presence_close(base::UniqueFd connection) {
  // A socket has nothing to flush beyond the write itself.
  (void)write_ipc_frame(connection.get(), kOpClose, "{}");
  connection.reset();
}

std::optional<base::UniqueFd> open_presence_socket(const std::filesystem::path& folder,
                                                   std::chrono::milliseconds timeout) {
  for (int n = 0; n < kSocketCount; ++n) {
    auto fd = connect_to(folder / ("discord-ipc-" + std::to_string(n)), timeout);
    if (fd) return fd;
  }
  return std::nullopt;
}

#endif

void run_presence(const PresenceSettings& settings, PresenceControl& control) {
  const PresenceActivity activity{
      .details = settings.web_domain,
      .site_url = settings.site_url,
      .start = settings.now_unix_secs ? settings.now_unix_secs() : wall_clock_secs()};
  const std::uint64_t pid = settings.pid != 0 ? settings.pid : own_pid();
  std::optional<Connection> connection;
  while (!control.stop_requested()) {
    const bool on = control.enabled();
    if (!on) {
      if (connection) close_connection(std::move(*connection));
      connection.reset();
      control.report(std::string(kPresenceOff), false);
    } else if (!connection) {
      // A connection is never tested again: only the switch ends it.
      connection = Attempt{settings, activity, pid, control}.run();
    }
    control.wait_for_change(on, settings.pass_interval);
  }
}

std::expected<void, std::string> start_presence_thread(PresenceSettings settings) {
  static std::once_flag once;
  std::expected<void, std::string> result;
  std::call_once(once, [&] {
    auto owned = std::make_unique<PresenceSettings>(std::move(settings));
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    int error = ::pthread_attr_setstacksize(&attributes, kPresenceStack);
    pthread_t thread{};
    if (error == 0) {
      error = ::pthread_create(&thread, &attributes, presence_thread_body, owned.get());
    }
    ::pthread_attr_destroy(&attributes);
    if (error != 0) {
      result = std::unexpected(std::system_category().message(error) + " (os error " +
                               std::to_string(error) + ")");
      return;
    }
    (void)owned.release();  // the thread owns it now
    ::pthread_detach(thread);
  });
  return result;
}

}  // namespace online
}  // namespace mh
