#pragma once
// Rich presence: the switch shared between the window thread and the presence
// thread, the status the presence thread reports back, and the thread itself,
// which keeps the chat client told that the player is on the community server.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "online/presence.hpp"

namespace mh {

// What the settings page shows before the presence thread's first report.
inline constexpr std::string_view kPresenceChecking = "Kontrol ediliyor…";

// The switch (its own lock and condition) and the report (a second lock and
// an atomic flag). The two locks are never held together, nor during I/O.
class PresenceControl {
 public:
  // Stores the value under the switch lock, then wakes every waiter.
  void set_enabled(bool enabled);
  bool enabled();

  // The status text under its lock, then the connected flag after it.
  void report(std::string status, bool connected);
  std::optional<std::string> status();
  bool connected() const;
  // Back to no report yet (tests only: the launcher's control keeps the last
  // report for the whole process).
  void forget_report();

  // Waits until the switch differs from `seen`, `limit` has passed since the
  // wait began, or a stop was asked for. Wake-ups before then wait again for
  // the time that remains.
  void wait_for_change(bool seen, std::chrono::milliseconds limit);

  // Ends a loop running on this control (tests only: the launcher's runs for
  // the whole process).
  void request_stop();
  bool stop_requested();

 private:
  std::mutex switch_lock_;
  std::condition_variable changed_;
  bool enabled_ = false;
  bool stop_ = false;

  std::mutex status_lock_;
  std::optional<std::string> status_;
  std::atomic<bool> connected_{false};
};

// The process-wide control the setup hook, save_settings and discord_state use.
PresenceControl& presence_control();

// The same operations on the process-wide control.
void set_presence_enabled(bool enabled);
bool presence_enabled();
void report_presence(std::string status, bool connected);
std::optional<std::string> presence_status();
bool presence_connected();

namespace online {

// The chat client's own endpoints where no environment says otherwise.
#ifdef _WIN32
inline constexpr std::string_view kPresenceDefaultPrefix = R"(\\.\pipe\discord-ipc-)";
#else
inline constexpr std::string_view kPresenceDefaultPrefix = "/tmp/discord-ipc-";
#endif

// What the presence thread is built with.
struct PresenceSettings {
  // The chat application's id (ASCII digits).
  std::string application_id;
  // The community web domain (the activity's details) and site (its button).
  std::string web_domain;
  std::string site_url;
  // The chat client's endpoints are this followed by 0 to 9 (UTF-8): its
  // sockets' paths on Linux, its pipes' names on Windows. Made from a constant:
  // with a function call here the Windows compiler built aggregates holding
  // these settings (the command environment) that destroyed members never made.
  std::string endpoint_prefix{kPresenceDefaultPrefix};
  // Sent as the activity's pid; zero: this process's id.
  std::uint64_t pid = 0;
  // The pause between passes.
  std::chrono::milliseconds pass_interval{15'000};
  // Each read or write on the socket gives up after this long, so a frozen
  // chat client never holds the thread.
  std::chrono::milliseconds socket_timeout{5'000};
  // Reading one whole frame gives up after this long, however its bytes are
  // spread, so a client that drips them never holds the thread either.
  std::chrono::milliseconds frame_timeout{10'000};
  // The clock the activity's start time is taken from.
  std::function<std::uint64_t()> now_unix_secs;
};

// The folder of the chat client's sockets: the first set and non-empty of
// XDG_RUNTIME_DIR, TMPDIR, TMP and TEMP, else /tmp. `lookup` answers a
// variable's value or nullptr.
std::filesystem::path presence_socket_folder(const std::function<const char*(const char*)>& lookup);
// The prefix of the chat client's endpoints: discord-ipc- in that folder on
// Linux; on Windows its pipes, whose names no variable changes.
std::string presence_endpoint_prefix(const std::function<const char*(const char*)>& lookup);

// Writes the frame in one buffer, giving up after `timeout` (the socket's own
// send time-out on Linux); a gone peer gives an error, never SIGPIPE.
std::expected<void, std::error_code> write_ipc_frame(int fd, std::uint32_t opcode,
                                                     std::string_view payload,
                                                     std::chrono::milliseconds timeout);
// How a bounded frame read ends without a frame.
enum class FrameReadEnd {
  // The peer failed: a read error, the end of its stream, a length over the
  // cap, a payload that is not JSON, a silence or the frame's deadline.
  Failed,
  // The wait's `abandon` answered true while the read waited.
  Abandoned,
};

// How long a bounded frame read may take.
struct FrameWait {
  // For the whole frame, however its bytes are spread.
  std::chrono::steady_clock::time_point deadline;
  // The longest silence between two pieces of it.
  std::chrono::milliseconds silence{5'000};
  // Asked at least every `check_every` while the read waits; true ends it.
  std::function<bool()> abandon;
  std::chrono::milliseconds check_every{100};
};

// Reads exactly one frame within the wait's bounds: eight header bytes, then
// the payload the header announces (at most kMaxFramePayload), as JSON.
std::expected<IpcFrame, FrameReadEnd> read_ipc_frame(int fd, const FrameWait& wait);

// Sends the close frame ("{}") within `timeout` and closes; errors are ignored.
void presence_close(base::UniqueFd connection, std::chrono::milliseconds timeout);

// Opens the first of the prefix followed by 0 to 9 that accepts a connection,
// with the read and write time-outs set.
std::optional<base::UniqueFd> open_presence_endpoint(std::string_view prefix,
                                                     std::chrono::milliseconds timeout);

// The presence thread's body: passes until a stop is asked for (never, in the
// launcher).
void run_presence(const PresenceSettings& settings, PresenceControl& control);

// Starts run_presence on the process-wide control on a thread of its own (the
// platform's default 2 MiB stack), once per process; later calls do nothing.
// The error is the system's reason (a message error) when the thread cannot
// be created.
std::expected<void, CoreError> start_presence_thread(PresenceSettings settings);

}  // namespace online
}  // namespace mh
