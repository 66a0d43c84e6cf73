#include "shell/http_listener.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "base/fd.hpp"

namespace mh::shell {
namespace {

constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr int kAcceptBatch = 32;
// Descriptors kept back for files, pipes and the game.
constexpr std::uint64_t kReservedDescriptors = 64;
constexpr std::size_t kMostConnections = 8192;
constexpr std::size_t kMostUnproven = 1024;
constexpr std::size_t kMostUnprovenPerPeer = 512;

#ifndef _WIN32
// The user owning the other end of a loopback connection, asked of the kernel's
// socket table through `diag`; nothing when the kernel does not tell.
std::optional<std::uint32_t> loopback_peer_owner(int diag, std::uint32_t sequence,
                                                 const sockaddr_in& local,
                                                 const sockaddr_in& remote) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = sequence;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  // The other end's socket: its local address is our remote one.
  request.body.id.idiag_sport = remote.sin_port;
  request.body.id.idiag_dport = local.sin_port;
  request.body.id.idiag_src[0] = remote.sin_addr.s_addr;
  request.body.id.idiag_dst[0] = local.sin_addr.s_addr;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return std::nullopt;
  }
  // The kernel answers before sendto returns; a reply to an earlier question is
  // passed over.
  alignas(nlmsghdr) std::array<char, 8192> reply{};
  const nlmsghdr* header = nullptr;
  for (;;) {
    const ssize_t n = ::recv(diag, reply.data(), reply.size(), MSG_DONTWAIT);
    if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
    header = reinterpret_cast<const nlmsghdr*>(reply.data());
    if (NLMSG_OK(header, static_cast<unsigned>(n)) && header->nlmsg_seq == sequence) break;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return std::nullopt;
  }
  const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  return message->idiag_uid;
}

#endif

}  // namespace
#ifdef _WIN32
// Windows does not say which user owns the other end of a loopback connection
// (the owning process of a TCP connection is not learned reliably either), so
// every local peer counts as its address: all of them share the per-peer cap.
std::string HttpListener::peer_of(tcp::socket::native_handle_type fd) {
  sockaddr_in remote{};
  int remote_size = sizeof remote;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0 ||
      remote.sin_family != AF_INET) {
    return "unknown";
  }
  std::array<char, INET_ADDRSTRLEN> text{};
  ::inet_ntop(AF_INET, &remote.sin_addr, text.data(), text.size());
  return std::string("address ") + text.data();
}
#else
// Who is at the other end of `fd`, as the table counts peers.
std::string HttpListener::peer_of(tcp::socket::native_handle_type fd) {
  sockaddr_in local{};
  sockaddr_in remote{};
  socklen_t local_size = sizeof local;
  socklen_t remote_size = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0 ||
      remote.sin_family != AF_INET) {
    return "unknown";
  }
  // Kept open: a netlink socket costs more to make than the question itself.
  if (!diag_) diag_.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag_) {
    if (auto owner = loopback_peer_owner(diag_.get(), ++diag_sequence_, local, remote))
      return "user " + std::to_string(*owner);
  }
  std::array<char, INET_ADDRSTRLEN> text{};
  ::inet_ntop(AF_INET, &remote.sin_addr, text.data(), text.size());
  return std::string("address ") + text.data();
}

#endif

ConnectionLimits ConnectionLimits::for_descriptors(std::uint64_t descriptor_limit) {
  const std::uint64_t budget = descriptor_limit > 2 * kReservedDescriptors
                                   ? descriptor_limit - kReservedDescriptors
                                   : descriptor_limit / 2;
  return for_total(static_cast<std::size_t>(std::min<std::uint64_t>(budget, kMostConnections)));
}

ConnectionLimits ConnectionLimits::for_total(std::size_t total) {
  ConnectionLimits limits;
  limits.total = std::max<std::size_t>(total, 4);
  limits.unproven = std::clamp<std::size_t>(limits.total / 2, 2, kMostUnproven);
  limits.unproven_per_peer = std::clamp<std::size_t>(limits.unproven / 2, 1, kMostUnprovenPerPeer);
  return limits;
}

ConnectionTicket::~ConnectionTicket() {
  table_.release(*this);
}

std::chrono::milliseconds ConnectionTicket::head_deadline() const {
  return table_.limits().head_deadline;
}

void ConnectionTicket::prove() {
  if (state_ != State::Unproven) return;
  table_.leave_unproven(*this);
  state_ = State::Proven;
}

std::unique_ptr<ConnectionTicket> ConnectionTable::admit(const std::string& peer) {
  // Evicting may drop a peer's entry, so it is looked up again afterwards.
  if (auto found = peers_.find(peer);
      found != peers_.end() && found->second.unproven.size() >= limits_.unproven_per_peer) {
    evict_oldest(found->second);
  }
  if (unproven_ >= limits_.unproven || total_ >= limits_.total) {
    if (!evict_one() && total_ >= limits_.total) return nullptr;
  }
  Peer& own = peers_[peer];
  std::unique_ptr<ConnectionTicket> ticket(new ConnectionTicket(*this, peer));
  ticket->place_ = own.unproven.insert(own.unproven.end(), ticket.get());
  ++own.connections;
  ++unproven_;
  ++total_;
  return ticket;
}

bool ConnectionTable::evict_one() {
  Peer* heaviest = nullptr;
  for (auto& [name, peer] : peers_) {
    if (!peer.unproven.empty() && (!heaviest || peer.unproven.size() > heaviest->unproven.size()))
      heaviest = &peer;
  }
  if (heaviest == nullptr) return false;
  evict_oldest(*heaviest);
  return true;
}

void ConnectionTable::evict_oldest(Peer& peer) {
  if (peer.unproven.empty()) return;
  ConnectionTicket& ticket = *peer.unproven.front();
  // Counted out before the socket closes, so the room is there at once.
  release(ticket);
  if (auto evict = std::exchange(ticket.evict_, {})) evict();
}

void ConnectionTable::leave_unproven(ConnectionTicket& ticket) {
  Peer& peer = peers_[ticket.peer_];
  peer.unproven.erase(ticket.place_);
  --unproven_;
}

void ConnectionTable::release(ConnectionTicket& ticket) {
  if (ticket.state_ == ConnectionTicket::State::Gone) return;
  if (ticket.state_ == ConnectionTicket::State::Unproven) leave_unproven(ticket);
  ticket.state_ = ConnectionTicket::State::Gone;
  --total_;
  auto found = peers_.find(ticket.peer_);
  if (found != peers_.end() && --found->second.connections == 0) peers_.erase(found);
}

HttpListener::HttpListener(asio::io_context& io, ConnectionTable& table)
    : io_(io), table_(table), acceptor_(io), pause_(io) {}

#ifdef _WIN32
std::expected<void, std::string> HttpListener::listen() {
  beast::error_code ec;
  acceptor_.open(tcp::v4(), ec);
  if (!ec) {
    // No other program may bind this port beside the launcher, whatever its
    // own options say; and no child process inherits the socket.
    BOOL exclusive = TRUE;
    if (::setsockopt(acceptor_.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0) {
      return std::unexpected("cannot make the socket exclusive: " +
                             std::system_category().message(::WSAGetLastError()));
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(acceptor_.native_handle())),
                           HANDLE_FLAG_INHERIT, 0);
  }
  if (!ec) acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("cannot listen on 127.0.0.1: " + ec.message());
  port_ = acceptor_.local_endpoint(ec).port();
  if (ec) return std::unexpected("cannot read the listening port: " + ec.message());
  return {};
}
#else
std::expected<void, std::string> HttpListener::listen() {
  // Opened by hand: the descriptor is close-on-exec from its first moment.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(std::string("cannot open a socket: ") + std::strerror(errno));
  beast::error_code ec;
  acceptor_.assign(tcp::v4(), fd, ec);
  if (!ec) acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (!acceptor_.is_open()) ::close(fd);
    return std::unexpected("cannot listen on 127.0.0.1: " + ec.message());
  }
  port_ = acceptor_.local_endpoint(ec).port();
  if (ec) return std::unexpected("cannot read the listening port: " + ec.message());
  return {};
}
#endif

void HttpListener::start(OnConnection on_connection) {
  on_connection_ = std::move(on_connection);
  accept_next();
}

#ifdef _WIN32
// Windows: the system's own overlapped accept, one at a time; Asio makes each
// new socket and hands it over with the loop's completion port.
void HttpListener::accept_next() {
  acceptor_.async_accept(io_, [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      take(std::move(socket));
      return accept_next();
    }
    // Out of sockets: an unproven connection gives way, if there is one;
    // otherwise pause instead of spinning.
    if ((ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) &&
        !table_.evict_one()) {
      pause_.expires_after(kAcceptPause);
      pause_.async_wait([this](beast::error_code wait_error) {
        if (!wait_error) accept_next();
      });
      return;
    }
    accept_next();
  });
}

void HttpListener::take(tcp::socket socket) {
  // No program the launcher starts inherits it.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket.native_handle())),
                         HANDLE_FLAG_INHERIT, 0);
  auto ticket = table_.admit(peer_of(socket.native_handle()));
  if (!ticket) return;  // the socket closes here
  on_connection_(std::move(socket), std::move(ticket));
}
#else
void HttpListener::accept_next() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) return accept_next();
    // A few at a time: fewer trips through the loop under a flood, while the
    // heads of those accepted are still read between batches.
    Accepted outcome = Accepted::One;
    for (int i = 0; i < kAcceptBatch && outcome == Accepted::One; ++i) outcome = accept_one();
    if (outcome != Accepted::Stuck) return accept_next();
    // Out of descriptors with nothing to evict: pause instead of spinning.
    pause_.expires_after(kAcceptPause);
    pause_.async_wait([this](beast::error_code wait_error) {
      if (!wait_error) accept_next();
    });
  });
}

HttpListener::Accepted HttpListener::accept_one() {
  // accept4 rather than the acceptor's accept: close-on-exec without a gap.
  const int fd =
      ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Accepted::None;
    if (errno == EINTR || errno == ECONNABORTED) return Accepted::One;
    // Out of descriptors: an unproven connection gives way, if there is one.
    if ((errno == EMFILE || errno == ENFILE) && table_.evict_one()) return Accepted::One;
    return Accepted::Stuck;
  }
  auto ticket = table_.admit(peer_of(fd));
  if (!ticket) {
    ::close(fd);
    return Accepted::One;
  }
  tcp::socket socket(io_);
  beast::error_code ec;
  socket.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return Accepted::One;
  }
  on_connection_(std::move(socket), std::move(ticket));
  return Accepted::One;
}
#endif

}  // namespace mh::shell
