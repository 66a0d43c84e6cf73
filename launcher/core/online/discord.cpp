/*
 * Keeps the chat client's rich presence in step with a process-wide switch. PresenceControl holds
 * the switch and the stop flag under one lock with a condition variable, and the last report under
 * a second lock. run_presence runs on a detached thread that start_presence_thread starts once. On
 * each pass, when the switch is off it closes any connection and reports off. When the switch is
 * on and there is no connection, it runs one Attempt: open an endpoint, handshake, send the
 * activity, judge the answer. It then waits for the switch to change or for pass_interval. Each
 * frame read has a deadline, a silence limit and an abandon check.
 */
#include "online/discord.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "online/presence_transport.hpp"

namespace mh {

// The notify comes after the lock is released, and it wakes wait_for_change so that run_presence
// reacts at once rather than after pass_interval.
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

// The text and the flag are stored separately: a reader between the two stores can see the new
// text with the previous flag.
void PresenceControl::report(std::string status, bool connected) {
  {
    std::lock_guard guard(status_lock_);
    status_ = std::move(status);
  }
  connected_.store(connected);
}

// nullopt until the presence thread's first report.
std::optional<std::string> PresenceControl::status() {
  std::lock_guard guard(status_lock_);
  return status_;
}

bool PresenceControl::connected() const {
  return connected_.load();
}

void PresenceControl::forget_report() {
  {
    std::lock_guard guard(status_lock_);
    status_.reset();
  }
  connected_.store(false);
}

// The deadline is fixed once, so spurious wake-ups never extend the wait. The predicate is checked
// before sleeping, so a switch flipped between enabled() and this call returns at once.
void PresenceControl::wait_for_change(bool seen, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock hold(switch_lock_);
  changed_.wait_until(hold, deadline, [&] { return enabled_ != seen || stop_; });
}

void PresenceControl::request_stop() {
  {
    std::lock_guard guard(switch_lock_);
    // Set under the switch lock so the wait predicate cannot miss it.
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

// Endpoint suffixes 0 to 9 are tried.
constexpr int kSocketCount = 10;
// 2 MiB, as 2 shifted left by 20.
constexpr std::size_t kPresenceStack = std::size_t{2} << 20;

// A clock before the epoch gives 0 rather than a wrapped unsigned value.
std::uint64_t wall_clock_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// Reads exactly `size` bytes within the wait's bounds.
std::expected<void, FrameReadEnd> read_exact_within(int fd, char* out, std::size_t size,
                                                    const FrameWait& wait) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  // size 0 skips the loop and succeeds at once. Each turn waits until the nearer of the frame
  // deadline and the last bytes plus silence: with silence 5 s and deadline 10 s, bytes every 4 s
  // keep it going only until the 10 s mark.
  std::size_t done = 0;
  auto heard = steady_clock::now();
  while (done < size) {
    if (wait.abandon && wait.abandon()) return std::unexpected(FrameReadEnd::Abandoned);
    const auto now = steady_clock::now();
    const auto left =
        duration_cast<milliseconds>(std::min(wait.deadline, heard + wait.silence) - now);
    if (left.count() <= 0) return std::unexpected(FrameReadEnd::Failed);
    // Never waits longer than check_every, so abandon is asked again often.
    const Readiness ready = wait_readable(fd, std::min(left, wait.check_every));
    if (ready == Readiness::Failed) return std::unexpected(FrameReadEnd::Failed);
    if (ready == Readiness::NotYet) continue;
    const std::optional<std::size_t> n = read_available(fd, out + done, size - done);
    if (!n) continue;  // nothing after all, or interrupted
    // Zero bytes read means the peer ended its stream.
    if (*n == 0) return std::unexpected(FrameReadEnd::Failed);
    done += *n;
    heard = steady_clock::now();
  }
  return {};
}

// Holds references only; run_presence builds it and runs it in one expression, so what it refers
// to outlives it.
struct Attempt {
  const PresenceSettings& settings;
  const PresenceActivity& activity;
  std::uint64_t pid;
  PresenceControl& control;

  // One answer within the frame's deadline; abandoned once the switch is off.
  std::expected<IpcFrame, FrameReadEnd> read_answer(int fd) {
    // Each answer gets a fresh frame deadline; the silence limit is the socket time-out.
    return read_ipc_frame(
        fd,
        FrameWait{.deadline = std::chrono::steady_clock::now() + settings.frame_timeout,
                  .silence = settings.socket_timeout,
                  .abandon = [this] { return !control.enabled() || control.stop_requested(); }});
  }

  std::optional<base::UniqueFd> unreachable() {
    control.report(std::string(kPresenceUnreachable), false);
    return std::nullopt;
  }

  // Takes the connection so that a close frame is sent before it is closed.
  std::optional<base::UniqueFd> dropped(base::UniqueFd fd) {
    control.report(std::string(kPresenceDropped), false);
    presence_close(std::move(fd), settings.socket_timeout);
    return std::nullopt;
  }

  // The connection when the chat client accepted the activity.
  std::optional<base::UniqueFd> run() {
    // A bad application id is reported as unreachable without opening any endpoint.
    if (!is_application_id(settings.application_id)) return unreachable();
    auto fd = open_presence_endpoint(settings.endpoint_prefix, settings.socket_timeout);
    if (!fd) return unreachable();
    // A failed handshake closes the socket without a close frame.
    if (!write_ipc_frame(fd->get(), kOpHandshake, handshake_payload(settings.application_id),
                         settings.socket_timeout)) {
      return unreachable();
    }
    auto ready = read_answer(fd->get());
    // Switched off while waiting: the next pass reports it; nothing else is told.
    if (!ready && ready.error() == FrameReadEnd::Abandoned) return std::nullopt;
    // The handshake's answer must be a frame; a close or any other opcode counts as unreachable.
    if (!ready || ready->opcode != kOpFrame) return unreachable();
    if (!write_ipc_frame(fd->get(), kOpFrame, activity_payload(activity, pid),
                         settings.socket_timeout)) {
      // A write cut short may have left half a frame: no close frame after it.
      control.report(std::string(kPresenceDropped), false);
      return std::nullopt;
    }
    auto answer = read_answer(fd->get());
    // Abandoned after the activity was sent: a close frame is sent, but no report is made; the
    // next pass reports off.
    if (!answer && answer.error() == FrameReadEnd::Abandoned) {
      presence_close(std::move(*fd), settings.socket_timeout);
      return std::nullopt;
    }
    if (!answer || answer->opcode != kOpFrame) return dropped(std::move(*fd));
    PresenceOutcome outcome = judge_activity_answer(answer->payload);
    const bool connected = outcome.connected;
    control.report(std::move(outcome.status), connected);
    // A rejected activity closes the connection, so the next pass while on tries again.
    if (!connected) {
      presence_close(std::move(*fd), settings.socket_timeout);
      return std::nullopt;
    }
    return fd;
  }
};

// Takes ownership of the settings start_presence_thread handed over and frees them if run_presence
// ever returns.
void* presence_thread_body(void* raw) noexcept {
  ::pthread_setname_np(::pthread_self(), "presence");
  const std::unique_ptr<PresenceSettings> settings(static_cast<PresenceSettings*>(raw));
  run_presence(*settings, presence_control());
  return nullptr;
}

}  // namespace

// An empty value is skipped like an unset one: XDG_RUNTIME_DIR set to "" and TMPDIR to "/var/tmp"
// gives "/var/tmp".
std::filesystem::path presence_socket_folder(
    const std::function<const char*(const char*)>& lookup) {
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* value = lookup(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

std::string presence_endpoint_prefix(
    [[maybe_unused]] const std::function<const char*(const char*)>& lookup) {
#ifdef _WIN32
  return std::string(kPresenceDefaultPrefix);
#else
  return base::utf8_text(presence_socket_folder(lookup) / "discord-ipc-");
#endif
}

std::expected<void, std::error_code> write_ipc_frame(int fd, std::uint32_t opcode,
                                                     std::string_view payload,
                                                     std::chrono::milliseconds timeout) {
  return write_stream(fd, encode_ipc_frame(opcode, payload), timeout);
}

// The same wait covers both reads, so the deadline spans the whole frame, while the silence limit
// restarts with the payload read.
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

void presence_close(base::UniqueFd connection, std::chrono::milliseconds timeout) {
  // A socket has nothing to flush beyond the write itself.
  (void)write_ipc_frame(connection.get(), kOpClose, "{}", timeout);
  connection.reset();
}

// The first prefix with a suffix that connects wins, starting from prefix followed by "0".
std::optional<base::UniqueFd> open_presence_endpoint(std::string_view prefix,
                                                     std::chrono::milliseconds timeout) {
  for (int n = 0; n < kSocketCount; ++n) {
    auto fd = connect_presence_endpoint(std::string(prefix) + std::to_string(n), timeout);
    if (fd) return fd;
  }
  return std::nullopt;
}

void run_presence(const PresenceSettings& settings, PresenceControl& control) {
  // The start time is taken once per thread, so reconnects keep showing the same start.
  const PresenceActivity activity{
      .details = settings.web_domain,
      .site_url = settings.site_url,
      .start = settings.now_unix_secs ? settings.now_unix_secs() : wall_clock_secs()};
  const std::uint64_t pid =
      settings.pid != 0 ? settings.pid : static_cast<std::uint64_t>(::getpid());
  std::optional<base::UniqueFd> connection;
  while (!control.stop_requested()) {
    const bool on = control.enabled();
    if (!on) {
      // While off, kPresenceOff is reported again on every pass.
      if (connection) presence_close(std::move(*connection), settings.socket_timeout);
      connection.reset();
      control.report(std::string(kPresenceOff), false);
    } else if (!connection) {
      // A connection is never tested again: only the switch ends it.
      connection = Attempt{settings, activity, pid, control}.run();
    }
    // Waiting with the switch value just read makes a flip wake this loop at once.
    control.wait_for_change(on, settings.pass_interval);
  }
}

std::expected<void, CoreError> start_presence_thread(PresenceSettings settings) {
  static std::once_flag once;
  // The result stays empty, meaning success, unless creation fails. A failed first start still
  // counts as the once, so later calls return success without trying.
  std::expected<void, CoreError> result;
  std::call_once(once, [&] {
    auto owned = std::make_unique<PresenceSettings>(std::move(settings));
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    // A stack size that cannot be set skips the create and is reported with its code.
    int error = ::pthread_attr_setstacksize(&attributes, kPresenceStack);
    pthread_t thread{};
    if (error == 0) {
      error = ::pthread_create(&thread, &attributes, presence_thread_body, owned.get());
    }
    ::pthread_attr_destroy(&attributes);
    // On failure the settings are still owned here and freed when the lambda returns.
    if (error != 0) {
      result = std::unexpected(CoreError::message(std::system_category().message(error) +
                                                  " (os error " + std::to_string(error) + ")"));
      return;
    }
    (void)owned.release();  // the thread owns it now
    ::pthread_detach(thread);
  });
  return result;
}

}  // namespace online
}  // namespace mh
