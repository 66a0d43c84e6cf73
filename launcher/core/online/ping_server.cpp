// The socket side of the status ping: one connection with time-outs
// (platform/tcp.hpp), the request sent and the answer read until its frame ends.

#include <chrono>

#include "online/ping.hpp"
#include "platform/tcp.hpp"

namespace mh::online {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 4000ms;
constexpr auto kSocketTimeout = 4000ms;
constexpr std::size_t kReceiveChunk = 4096;
// However the server spaces its bytes, the exchange ends by then.
constexpr auto kExchangeLimit = 16s;

std::expected<std::string, std::string> receive_status(platform::TcpConnection& connection) {
  const auto deadline = Clock::now() + kExchangeLimit;
  std::string buffer;
  char chunk[kReceiveChunk];
  for (;;) {
    auto got = connection.receive(chunk, sizeof chunk);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected("the server closed the connection");
    buffer.append(chunk, *got);
    if (auto text = parse_status_frame(buffer)) return std::move(*text);
    if (buffer.size() > kMaxStatusBytes) return std::unexpected("the response is too large");
    if (Clock::now() > deadline) return std::unexpected("the response took too long");
  }
}

}  // namespace

std::expected<ServerStatus, std::string> ping_server(std::string_view address) {
  const ServerAddress target = split_address(address);
  // Closed on every path once opened.
  auto connection =
      platform::connect_tcp(target.host, std::to_string(target.port), kConnectTimeout);
  if (!connection) return std::unexpected(connection.error());
  if (auto set = connection->set_timeouts(kSocketTimeout); !set) {
    return std::unexpected(set.error());
  }
  if (auto sent = connection->send_all(handshake_packet(target.host, target.port)); !sent) {
    return std::unexpected(sent.error());
  }
  if (auto sent = connection->send_all(status_request()); !sent) {
    return std::unexpected(sent.error());
  }
  auto text = receive_status(*connection);
  if (!text) return std::unexpected(text.error());
  auto status = parse_status_json(*text);
  if (!status) return std::unexpected("unreadable status: " + status.error().text());
  return std::move(*status);
}

}  // namespace mh::online
