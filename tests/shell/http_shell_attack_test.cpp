// Attacks on the loopback server of the built launcher (`--serve`), each with
// the sound outcome it must leave: a flood of silent connections, subscriber
// churn, a subscriber and a download that stop reading.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mh/install_settings_values.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mh::testing::TempDir;

// Soft and hard limits on open descriptors that the forked child applies before it runs the
// launcher; a default-built Launcher passes none, so the launcher keeps the limits it inherits.
struct DescriptorLimit {
  rlim_t soft = 0;
  rlim_t hard = 0;
};

// A socket to 127.0.0.1:port whose reads and writes give up after `timeout`.
int connect_to(unsigned short port, std::chrono::milliseconds timeout = 5000ms) {
  // SOCK_CLOEXEC keeps this test socket out of any program that a later fork and exec starts.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The time-out is split into whole seconds and leftover microseconds, so 5000ms gives {5, 0} and
  // 1500ms gives {1, 500000}; once it passes, recv and send fail instead of blocking the test.
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection closes the descriptor and returns -1, so callers only need to check for a
  // negative value.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may write only part of the buffer. MSG_NOSIGNAL makes a peer that has gone
// away produce a false return instead of a SIGPIPE that would kill the test process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until `want` has arrived; false on end, error or time-out first.
bool read_until(int fd, std::string& seen, std::string_view want) {
  char chunk[4096];
  // The whole of `seen` is searched again after each chunk, so a marker split across two reads is
  // still found. Bytes that arrive after the marker stay in `seen`.
  while (seen.find(want) == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // Zero means the peer closed, and a negative value covers both errors and the SO_RCVTIMEO
    // time-out; all of them end the wait.
    if (n <= 0) return false;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer ends the connection; true when it did before a time-out.
bool reaches_end(int fd) {
  // The data is thrown away; only the way the stream ends matters.
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) return true;
    // A reset counts as an end, because a server that drops a socket with unread data resets it. A
    // time-out (EAGAIN) gives false.
    if (n < 0) return errno == ECONNRESET;
  }
}

// One whole answer (head and Content-Length body); nothing when none came.
std::optional<std::string> read_answer(int fd) {
  std::string seen;
  if (!read_until(fd, seen, "\r\n\r\n")) return std::nullopt;
  // head_end counts the blank line. For example, a 60-byte head with Content-Length 14 sets total
  // to 74, and reading goes on until 74 bytes are held.
  const std::size_t head_end = seen.find("\r\n\r\n") + 4;
  std::smatch length;
  const std::string head = seen.substr(0, head_end);
  // An answer without Content-Length gets nullopt, so chunked or unframed replies count as no
  // answer.
  if (!std::regex_search(head, length, std::regex("Content-Length: (\\d+)", std::regex::icase)))
    return std::nullopt;
  const std::size_t total = head_end + std::stoul(length[1]);
  char chunk[4096];
  while (seen.size() < total) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  return seen;
}

// The launcher under attack: MH_LAUNCHER when set, else the one built beside the tests.
const char* launcher_path() {
  const char* chosen = std::getenv("MH_LAUNCHER");
  // An empty MH_LAUNCHER counts as unset.
  return chosen != nullptr && *chosen != '\0' ? chosen : MH_LAUNCHER_EXE;
}

// Reads the VmRSS line of /proc/<pid>/status; stol skips the padding after "VmRSS:" and stops at "
// kB". Returns -1 when the process or the line is missing.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The built launcher serving on loopback, in a data folder of its own.
class Launcher {
 public:
  explicit Launcher(std::optional<DescriptorLimit> limit = std::nullopt) {
    // The screenshots folder is created before the launcher starts, so the download test can put a
    // file there.
    fs::create_directories(screenshots());
    int out[2];
    // If the pipe cannot be made, pid_ stays -1 and port_ stays 0, so serving() is false and the
    // destructor does nothing.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    const std::string data = (home_ / "data").string();
    const std::string home = home_.path().string();
    const char* exe = launcher_path();
    // The child sends its stdout into the pipe, sets the descriptor limit, and points every data,
    // home and runtime variable at the temporary folder before exec. It exits with 127 only when
    // exec fails.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      if (limit) {
        rlimit r{limit->soft, limit->hard};
        ::setrlimit(RLIMIT_NOFILE, &r);
      }
      ::setenv("APPDATA", data.c_str(), 1);
      ::setenv("XDG_DATA_HOME", data.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
      ::setenv("HOME", home.c_str(), 1);
      ::execl(exe, exe, "--serve", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent closes its write end first, so the byte-by-byte read sees end-of-file if the
    // child dies before it announces. Reading stops at the first newline.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // When the announced line does not match, port_ stays 0, and the tests check this through
    // serving().
    std::smatch match;
    if (std::regex_match(line, match,
                         std::regex(R"(serving http://127\.0\.0\.1:(\d+)/\?token=(\w+))"))) {
      port_ = static_cast<unsigned short>(std::stoi(match[1]));
      token_ = match[2];
    }
  }

  // Sends SIGTERM and polls up to 100 times at 50ms, about five seconds. A launcher still alive
  // after that gets SIGKILL and a blocking waitpid, so no zombie is left.
  ~Launcher() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(50ms);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }

  bool serving() const { return port_ != 0; }
  pid_t pid() const { return pid_; }
  unsigned short port() const { return port_; }
  fs::path screenshots() const { return home_ / "data/Morvenhald/game/screenshots"; }
  long resident() const { return resident_kib(pid_); }

  // Builds raw HTTP/1.1 bytes with the literal loopback Host and the token header. Content-Length
  // is always sent, as 0 for an empty body.
  std::string request(std::string_view method, std::string_view target,
                      std::string_view body = "") const {
    return std::string(method) + " " + std::string(target) +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nX-MH-Token: " + token_ +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  }

  // One command call on a connection of its own; its whole answer, or nothing.
  std::optional<std::string> call(std::string_view name) const {
    // Each call opens a connection of its own, so during a flood it must win a new accept like any
    // other client.
    const int fd = connect_to(port_);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> answer;
    if (send_all(fd, request("POST", "/ipc/" + std::string(name), "{}"))) answer = read_answer(fd);
    ::close(fd);
    return answer;
  }

  // A subscriber that has read the stream's opening; -1 when none came.
  int subscribe() const {
    // Returns only after the stream's opening comment has arrived, so the server has registered
    // the subscriber by the time the caller closes or emits.
    const int fd = connect_to(port_);
    std::string seen;
    if (fd < 0 || !send_all(fd, request("GET", "/events")) ||
        !read_until(fd, seen, ": connected\n\n")) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  }

 private:
  // Declared first, so the temporary folder is removed last, after the destructor body has stopped
  // the launcher that used it.
  TempDir home_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  std::string token_;
};

bool answered_ok(const std::optional<std::string>& answer) {
  // Needs both the 200 status line and the exact version body, so an error answer does not count
  // as answered.
  return answer && answer->starts_with("HTTP/1.1 200") &&
         answer->find(R"({"ok":"0.4.9"})") != std::string::npos;
}

// Holds `count` connections to `port` that never send a byte, opening a new one
// whenever the server closes one, until `seconds` have passed. Runs in a forked
// child as the user nobody; uses nothing but system calls.
[[noreturn]] void flood_as_another_user(unsigned short port, int count, int seconds) {
  // Drops to group and user 65534 before opening any socket. If that fails the child exits with 2,
  // which the flood test's exit-status check reports.
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
  // A static array keeps 4096 pollfds off the stack without allocating; count is capped at its
  // size.
  static std::array<pollfd, 4096> held{};
  count = std::min<int>(count, static_cast<int>(held.size()));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto open_one = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // Non-blocking: the connection completes in the background (EINPROGRESS).
    if (fd >= 0) (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
  };
  for (int i = 0; i < count; ++i) held[i] = {open_one(), POLLIN | POLLRDHUP, 0};
  const time_t end = ::time(nullptr) + seconds;
  while (::time(nullptr) < end) {
    // Any event on a held socket, such as the server closing it or an error, makes the loop below
    // replace that socket with a fresh one.
    if (::poll(held.data(), count, 100) <= 0) continue;
    for (int i = 0; i < count; ++i) {
      if (held[i].revents == 0) continue;
      ::close(held[i].fd);
      held[i] = {open_one(), POLLIN | POLLRDHUP, 0};
    }
  }
  ::_exit(0);
}

// Starts the launcher with soft 256 and hard 4096, then expects /proc/<pid>/limits to show 4096 in
// both columns.
TEST(HttpShellAttack, RaisesTheDescriptorSoftLimitToTheHardLimit) {
  Launcher launcher(DescriptorLimit{256, 4096});
  ASSERT_TRUE(launcher.serving());
  std::ifstream limits("/proc/" + std::to_string(launcher.pid()) + "/limits");
  std::string line;
  std::string open_files;
  while (std::getline(limits, line)) {
    if (line.starts_with("Max open files")) open_files = line;
  }
  EXPECT_TRUE(std::regex_search(open_files, std::regex(R"(Max open files\s+4096\s+4096)")))
      << open_files;
}

// The flood child holds 1100 silent connections for 8 seconds against a 256-descriptor cap. After
// a 1.5-second head start there are 20 rounds, and each counts one fresh call and one call on the
// page connection, so 40 is the full score.
TEST(HttpShellAttack, AHalfOpenFloodUnderALowDescriptorLimitLeavesThePageAnswering) {
  // Soft and hard alike: the launcher cannot raise itself out of this one.
  Launcher launcher(DescriptorLimit{256, 256});
  ASSERT_TRUE(launcher.serving());
  // A connection the page opened before the flood, kept alive through it.
  const int page = connect_to(launcher.port());
  ASSERT_GE(page, 0);
  ASSERT_TRUE(send_all(page, launcher.request("POST", "/ipc/app_version", "{}")));
  ASSERT_TRUE(answered_ok(read_answer(page)));

  const pid_t flood = ::fork();
  if (flood == 0) flood_as_another_user(launcher.port(), 1100, 8);
  ASSERT_GT(flood, 0);
  std::this_thread::sleep_for(1500ms);
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    if (answered_ok(launcher.call("app_version"))) ++answered;
    if (send_all(page, launcher.request("POST", "/ipc/app_version", "{}")) &&
        answered_ok(read_answer(page))) {
      ++answered;
    }
    std::this_thread::sleep_for(100ms);
  }
  // Waiting for the flood child also confirms it ran its whole eight seconds and exited 0.
  int status = 0;
  ::waitpid(flood, &status, 0);
  ::close(page);
  EXPECT_EQ(answered, 40);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// 200 subscriptions first, so a one-time first growth is not counted. Then 8 threads each
// subscribe and close 6000 times, which is 48000 in all, and resident memory may grow by less than
// 16 * 1024 KiB.
TEST(HttpShellAttack, SubscriberChurnLeavesResidentMemoryBounded) {
  Launcher launcher;
  ASSERT_TRUE(launcher.serving());
  // Warm up first, so the figure compares like with like.
  for (int i = 0; i < 200; ++i) ::close(launcher.subscribe());
  const long before = launcher.resident();
  std::atomic<int> opened{0};
  std::vector<std::thread> churners;
  churners.reserve(8);
  for (int t = 0; t < 8; ++t) {
    churners.emplace_back([&] {
      for (int i = 0; i < 6000; ++i) {
        const int fd = launcher.subscribe();
        if (fd < 0) continue;
        ++opened;
        ::close(fd);
      }
    });
  }
  for (auto& churner : churners) churner.join();
  // The server sees the last closes a moment later.
  std::this_thread::sleep_for(300ms);
  // The call confirms the server still answers before memory is measured.
  ASSERT_TRUE(answered_ok(launcher.call("app_version")));
  const long after = launcher.resident();
  EXPECT_EQ(opened.load(), 48000);
  EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " KiB after";
}

#if MH_DEV_OVERRIDES
// Broadcasts `payload` through the development builds' emit route.
bool emit(const Launcher& launcher, std::string_view event, std::string_view payload) {
  const int fd = connect_to(launcher.port());
  if (fd < 0) return false;
  const bool sent =
      send_all(fd, launcher.request("POST", "/dev/emit/" + std::string(event), payload));
  const auto answer = sent ? read_answer(fd) : std::nullopt;
  ::close(fd);
  return answer && answer->find(R"({"ok":null})") != std::string::npos;
}

// One subscriber never reads after its opening, and the other reads on a thread with a forced 16
// MiB receive buffer; the setsockopt result is ignored. 400 events of 1,000,002 bytes each, about
// 400 MB, must leave peak growth under 64 MiB.
TEST(HttpShellAttack, ASubscriberThatStopsReadingIsDroppedAndMemoryStaysBounded) {
  Launcher launcher;
  ASSERT_TRUE(launcher.serving());
  const int stalled = launcher.subscribe();
  const int reading = launcher.subscribe();
  ASSERT_GE(stalled, 0);
  ASSERT_GE(reading, 0);
  int roomy = 16 << 20;
  ::setsockopt(reading, SOL_SOCKET, SO_RCVBUFFORCE, &roomy, sizeof roomy);
  const long before = launcher.resident();
  std::atomic<bool> done{false};
  std::string seen;
  std::thread reader([&] {
    std::vector<char> chunk(1 << 20);
    const auto give_up = std::chrono::steady_clock::now() + 90s;
    // Keeps only the tail, where the closing event will show.
    while (!done && std::chrono::steady_clock::now() < give_up) {
      // The five-second receive time-out returns EAGAIN or EWOULDBLOCK, and this loop retries it
      // until the 90-second limit.
      const ssize_t n = ::recv(reading, chunk.data(), chunk.size(), 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
      if (n < 0) continue;
      seen.append(chunk.data(), static_cast<std::size_t>(n));
      if (seen.size() > 4096) seen.erase(0, seen.size() - 4096);
      if (seen.find("event: last") != std::string::npos) done = true;
    }
  });
  // Two quote marks around a million x's form one JSON string of 1,000,002 bytes.
  const std::string payload = "\"" + std::string(std::size_t{1000} * 1000, 'x') + "\"";
  long peak = before;
  int emitted = 0;
  for (int i = 0; i < 400; ++i) {
    if (emit(launcher, "big", payload)) ++emitted;
    // Memory is sampled every 50 emits and once more after the loop, so the peak is taken while
    // data is still queued.
    if (i % 50 == 0) peak = std::max(peak, launcher.resident());
  }
  peak = std::max(peak, launcher.resident());
  EXPECT_TRUE(emit(launcher, "last", "1"));
  reader.join();
  EXPECT_EQ(emitted, 400);
  EXPECT_TRUE(done) << "the subscriber that reads missed the last event";
  EXPECT_LT(peak - before, 64 * 1024) << before << " KiB before, peak " << peak << " KiB";
  // The stalled subscriber was dropped: after what the kernel still held, its stream ends.
  EXPECT_TRUE(reaches_end(stalled));
  ::close(stalled);
  ::close(reading);
}
#endif

// resize_file makes a 400 MiB file without writing its bytes. Every path byte that is not
// alphanumeric becomes %XX, so '/' becomes %2F; the four-byte buffer holds the three characters
// and the terminator.
TEST(HttpShellAttack, StalledLargeDownloadsLeaveOtherRequestsAnsweringAndMemoryBounded) {
  Launcher launcher;
  ASSERT_TRUE(launcher.serving());
  const fs::path big = launcher.screenshots() / "big.png";
  constexpr std::uintmax_t kSize = std::uintmax_t{400} << 20;
  { std::ofstream file(big, std::ios::binary); }
  fs::resize_file(big, kSize);
  std::string encoded;
  for (unsigned char c : big.string()) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(buf);
  }
  const std::string target = "/asset/" + encoded;
  const long before = launcher.resident();
  std::vector<int> stalled;
  // Four clients with 4 KiB receive buffers request the file and never read it.
  for (int i = 0; i < 4; ++i) {
    const int fd = connect_to(launcher.port());
    ASSERT_GE(fd, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(send_all(fd, launcher.request("GET", target)));
    stalled.push_back(fd);
  }
  // After half a second, all 20 fresh calls must be answered and memory may grow by less than 64
  // MiB.
  std::this_thread::sleep_for(500ms);
  int answered = 0;
  for (int i = 0; i < 20; ++i) answered += answered_ok(launcher.call("app_version")) ? 1 : 0;
  const long stalled_peak = launcher.resident();
  EXPECT_EQ(answered, 20);
  EXPECT_LT(stalled_peak - before, 64 * 1024) << before << " KiB before, " << stalled_peak;

  // And a client that reads gets the whole file.
  const int fd = connect_to(launcher.port(), 20000ms);
  ASSERT_TRUE(send_all(fd, launcher.request("GET", target)));
  std::string head;
  ASSERT_TRUE(read_until(fd, head, "\r\n\r\n"));
  EXPECT_NE(head.find("Content-Length: " + std::to_string(kSize)), std::string::npos) << head;
  // Body bytes that arrived with the head count toward the received total.
  std::uintmax_t received = head.size() - (head.find("\r\n\r\n") + 4);
  std::vector<char> chunk(1 << 20);
  while (received < kSize) {
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(received, kSize);
  ::close(fd);
  for (int s : stalled) ::close(s);
}

}  // namespace
