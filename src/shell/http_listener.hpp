#pragma once
// The loopback listener: one socket on 127.0.0.1, an ephemeral port, an accept
// loop, and the table that keeps the number of connections within bounds.
//
// A connection is "unproven" until one of its requests carries the token. Any
// local user can open unproven connections, so they are capped in total and per
// peer (the local user owning the other end, or its address when that cannot be
// told), and when a new one finds no room the oldest unproven connection of the
// peer holding most of them gives way. Proven connections never give way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/fd.hpp"
#include "shell/http_message.hpp"

namespace mh::shell {

struct ConnectionLimits {
  std::size_t total = 0;              // every open connection
  std::size_t unproven = 0;           // connections no request with the token came on yet
  std::size_t unproven_per_peer = 0;  // the same, from one peer
  // How long an unproven connection may take to send a complete request head.
  std::chrono::milliseconds head_deadline{5000};

  // At most `total` connections, a share of them unproven.
  static ConnectionLimits for_total(std::size_t total);
  // Limits that leave room for other descriptors under `descriptor_limit`.
  static ConnectionLimits for_descriptors(std::uint64_t descriptor_limit);
};

class ConnectionTable;

// A connection's place in the table, held as long as its socket is open.
class ConnectionTicket {
 public:
  ConnectionTicket(const ConnectionTicket&) = delete;
  ConnectionTicket& operator=(const ConnectionTicket&) = delete;
  ~ConnectionTicket();

  bool proven() const { return state_ == State::Proven; }
  // The connection carried the token: it no longer gives way to new ones.
  void prove();
  // What closes the connection's socket at once when it has to give way.
  void on_evict(std::function<void()> evict) { evict_ = std::move(evict); }
  std::chrono::milliseconds head_deadline() const;

 private:
  friend class ConnectionTable;
  enum class State { Unproven, Proven, Gone };
  ConnectionTicket(ConnectionTable& table, std::string peer)
      : table_(table), peer_(std::move(peer)) {}

  ConnectionTable& table_;
  const std::string peer_;
  State state_ = State::Unproven;
  std::list<ConnectionTicket*>::iterator place_;
  std::function<void()> evict_;
};

// Loop thread only; outlives every ticket it hands out.
class ConnectionTable {
 public:
  explicit ConnectionTable(ConnectionLimits limits) : limits_(limits) {}

  const ConnectionLimits& limits() const { return limits_; }
  // Room for one more connection from `peer`, made by evicting unproven ones
  // where needed; nothing when every connection is proven and there is no room.
  std::unique_ptr<ConnectionTicket> admit(const std::string& peer);
  // Evicts the oldest unproven connection of the peer holding most; false when
  // there is none.
  bool evict_one();

  std::size_t size() const { return total_; }
  std::size_t unproven() const { return unproven_; }

 private:
  friend class ConnectionTicket;
  struct Peer {
    std::list<ConnectionTicket*> unproven;  // oldest first
    std::size_t connections = 0;
  };

  void evict_oldest(Peer& peer);
  void leave_unproven(ConnectionTicket& ticket);
  void release(ConnectionTicket& ticket);

  ConnectionLimits limits_;
  std::unordered_map<std::string, Peer> peers_;
  std::size_t total_ = 0;
  std::size_t unproven_ = 0;
};

class HttpListener {
 public:
  using OnConnection = std::function<void(tcp::socket, std::unique_ptr<ConnectionTicket>)>;

  HttpListener(asio::io_context& io, ConnectionTable& table);

  // Binds 127.0.0.1 on an ephemeral port.
  std::expected<void, std::string> listen();
  std::uint16_t port() const { return port_; }

  // Accepts until the loop stops, handing every admitted connection on.
  void start(OnConnection on_connection);

 private:
  void accept_next();
#ifdef _WIN32
  // Admits an accepted connection, or closes it.
  void take(tcp::socket socket);
#else
  // One: a connection was taken (or refused); None: none is waiting; Stuck:
  // accepting failed for a reason that will not pass at once.
  enum class Accepted { One, None, Stuck };
  Accepted accept_one();
#endif
  std::string peer_of(tcp::socket::native_handle_type fd);

  asio::io_context& io_;
  ConnectionTable& table_;
  tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  OnConnection on_connection_;
  std::uint16_t port_ = 0;
  // Asks the kernel who owns the other end of a connection (Linux).
  base::UniqueFd diag_;
  std::uint32_t diag_sequence_ = 0;
};

}  // namespace mh::shell
