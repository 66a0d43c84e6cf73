#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

#include "base/fd.hpp"

namespace mh::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Far above any real command line; keeps a confused peer from filling memory.
constexpr std::size_t kMaxPayload = 1 << 20;
// How long a later copy keeps trying while the first is still starting or ending.
constexpr auto kClaimPatience = std::chrono::seconds(3);
constexpr auto kClaimRetryDelay = std::chrono::milliseconds(20);
constexpr timeval kPeerTimeout{2, 0};
// How long a later copy waits for the running copy to confirm a hand-over: the
// first copy takes hand-overs only once its window exists.
constexpr timeval kAckTimeout{10, 0};
constexpr char kAck = 'k';
// How often the first copy looks whether its socket file is still in place.
constexpr int kSocketCheckMillis = 250;

std::string system_text(std::string_view what, int error) {
  return std::string(what) + ": " + std::generic_category().message(error);
}

using base::UniqueFd;

// The address of the socket file at `path`. A path too long for an address is
// reached through a descriptor of its folder (/proc/self/fd/N/NAME), which is
// short whatever the folder's length: the socket stays in its folder, with
// the folder's permissions and the same peer checks. The descriptor is held
// while the address is used.
struct SocketAddress {
  sockaddr_un address{};
  UniqueFd folder;
};

bool fill(sockaddr_un& address, const std::string& text) {
  address.sun_family = AF_UNIX;
  if (text.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

std::expected<SocketAddress, std::string> socket_address(const fs::path& path) {
  SocketAddress out;
  if (fill(out.address, path.native())) return out;
  out.folder = UniqueFd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!out.folder) {
    return std::unexpected(system_text("cannot open " + path.parent_path().string(), errno));
  }
  const std::string through =
      "/proc/self/fd/" + std::to_string(out.folder.get()) + "/" + path.filename().string();
  if (!fill(out.address, through)) {
    return std::unexpected("socket name too long: " + path.filename().string());
  }
  return out;
}

std::optional<uid_t> peer_uid(int connection) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::nullopt;
  }
  return credentials.uid;
}

bool same_user(int connection) {
  return peer_uid(connection) == ::geteuid();
}

void set_timeouts(int connection) {
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &kPeerTimeout, sizeof(kPeerTimeout));
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &kPeerTimeout, sizeof(kPeerTimeout));
}

// The lock file's descriptor when this process now holds the lock; none when
// another copy holds it.
std::expected<std::optional<UniqueFd>, std::string> try_lock(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(system_text("cannot open " + path.string(), errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<UniqueFd>(std::move(fd));
  if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
  return std::unexpected(system_text("cannot lock " + path.string(), errno));
}

// A listening socket bound at `path`, in place of whatever had that name. Only
// the lock holder calls this, so a socket found there is a dead copy's; unlink
// removes a link itself, never its target.
std::expected<UniqueFd, std::string> bind_listener(const fs::path& path,
                                                   const SocketAddress& where) {
  const sockaddr_un& address = where.address;
  ::unlink(path.c_str());
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(system_text("socket", errno));
  // On Linux the socket file takes the socket's mode, so it never exists wider.
  ::fchmod(listener.get(), 0600);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return std::unexpected(system_text("cannot bind " + path.string(), errno));
  }
  if (::listen(listener.get(), 16) != 0) return std::unexpected(system_text("listen", errno));
  return listener;
}

std::expected<std::unique_ptr<InstanceGuard>, std::string> become_first(UniqueFd lock,
                                                                        const fs::path& path) {
  const auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop) return std::unexpected(system_text("eventfd", errno));
  // A socket that cannot be bound now (a folder in its place) is tried again
  // while the guard listens; the lock is kept either way, so later copies are
  // refused rather than started beside this one.
  auto listener = bind_listener(path, *address);
  return std::make_unique<InstanceGuard>(
      std::move(lock), listener ? std::move(*listener) : UniqueFd(), std::move(stop), path);
}

// Whether the copy holding the lock took the hand-over; otherwise why not.
std::expected<void, std::string> hand_over(const fs::path& path, const InstanceHandover& mine) {
  const auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  // Never through a link or to another user's socket: only the running copy's own.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(system_text(path.string(), errno));
  if (!S_ISSOCK(info.st_mode)) return std::unexpected(path.string() + " is not a socket");
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(path.string() + " belongs to another user");
  }
  UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection) return std::unexpected(system_text("socket", errno));
  set_timeouts(connection.get());
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address->address),
                sizeof(address->address)) != 0) {
    return std::unexpected(system_text("cannot connect to " + path.string(), errno));
  }
  if (!same_user(connection.get())) {
    return std::unexpected("the copy listening on " + path.string() + " belongs to another user");
  }
  if (auto sent = base::write_all(connection.get(), encode_handover(mine)); !sent) {
    return std::unexpected("cannot send to " + path.string() + ": " + sent.error().message());
  }
  // Without the confirmation the copy that listened may be ending: try again,
  // and become the first copy once its lock is free.
  ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &kAckTimeout, sizeof(kAckTimeout));
  char ack = 0;
  if (!base::read_exact(connection.get(), &ack, 1) || ack != kAck) {
    return std::unexpected("the copy listening on " + path.string() + " did not confirm");
  }
  return {};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> file_identity(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>(info.st_dev, info.st_ino);
}

}  // namespace

fs::path instance_folder(const std::optional<std::string>& runtime_folder,
                         const fs::path& fallback) {
  if (runtime_folder && !runtime_folder->empty()) return fs::path(*runtime_folder);
  return fallback;
}

InstanceGuard::InstanceGuard(UniqueFd lock, UniqueFd listener, UniqueFd stop, fs::path socket_path)
    : lock_(std::move(lock)),
      listener_(std::move(listener)),
      stop_(std::move(stop)),
      socket_path_(std::move(socket_path)) {
  if (auto identity = listener_ ? file_identity(socket_path_) : std::nullopt) {
    std::tie(socket_device_, socket_inode_) = *identity;
  }
}

InstanceGuard::~InstanceGuard() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof(one));
    thread_.join();
  }
  // Removed while the lock is still held, so it cannot be a newer copy's file;
  // anything else that took its name is left alone.
  if (listener_ && socket_in_place()) ::unlink(socket_path_.c_str());
  listener_.reset();
  stop_.reset();
  lock_.reset();
}

void InstanceGuard::listen(Callback on_handover) {
  if (thread_.joinable()) return;
  on_handover_ = std::move(on_handover);
  thread_ = std::thread([this] { serve(); });
}

bool InstanceGuard::socket_in_place() const {
  const auto identity = file_identity(socket_path_);
  return identity && identity->first == socket_device_ && identity->second == socket_inode_;
}

void InstanceGuard::rebind() {
  const auto address = socket_address(socket_path_);
  if (!address) return;
  auto listener = bind_listener(socket_path_, *address);
  if (!listener) return;  // tried again at the next look
  listener_ = std::move(*listener);
  if (auto identity = file_identity(socket_path_)) {
    std::tie(socket_device_, socket_inode_) = *identity;
  }
}

void InstanceGuard::serve() {
  for (;;) {
    if (!listener_ || !socket_in_place()) rebind();
    pollfd watched[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    const int ready = ::poll(watched, 2, kSocketCheckMillis);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    if (watched[1].revents != 0) return;
    if ((watched[0].revents & POLLIN) == 0) continue;
    UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection) take_one(connection.get());
  }
}

void InstanceGuard::take_one(int connection) const {
  if (!same_user(connection)) return;
  set_timeouts(connection);
  std::string frame(kHandoverHeaderSize, '\0');
  if (!base::read_exact(connection, frame.data(), kHandoverHeaderSize)) return;
  const std::uint32_t length = handover_payload_length(frame);
  if (length > kMaxPayload) return;
  frame.resize(kHandoverHeaderSize + length);
  if (!base::read_exact(connection, frame.data() + kHandoverHeaderSize, length)) return;
  auto handover = decode_handover(frame);
  if (!handover || !base::write_all(connection, std::string_view(&kAck, 1))) return;
  if (on_handover_) on_handover_(std::move(*handover));
}

std::expected<InstanceClaim, std::string> claim_single_instance(const fs::path& folder,
                                                                const InstanceHandover& mine) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const fs::path socket_path = folder / kInstanceSocketName;
  const fs::path lock_path = folder / kInstanceLockName;
  const auto give_up = Clock::now() + kClaimPatience;
  for (;;) {
    auto lock = try_lock(lock_path);
    if (!lock) return std::unexpected(lock.error());
    if (std::optional<UniqueFd>& held = *lock; held.has_value()) {
      auto guard = become_first(std::move(*held), socket_path);
      if (!guard) return std::unexpected(guard.error());
      return InstanceClaim(std::move(*guard));
    }
    // The lock is held: a copy is running, perhaps still binding its socket or
    // putting it back, perhaps ending. Keep trying for a while, never start.
    auto delivered = hand_over(socket_path, mine);
    if (delivered) return InstanceClaim(HandedOver{});
    if (Clock::now() >= give_up) {
      return InstanceClaim(Unreachable{"another copy is running (it holds " + lock_path.string() +
                                       ") but cannot be reached: " + delivered.error()});
    }
    std::this_thread::sleep_for(kClaimRetryDelay);
  }
}

}  // namespace mh::platform
