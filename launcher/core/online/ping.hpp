#pragma once
// The game server's status, asked as the game asks it: a handshake for the
// status state, a status request and one status response whose JSON text
// carries the player counts and the message of the day. No ping/pong.
//
// The codec and readers here touch no socket (they are fuzzed on their own);
// ping_server does the talking.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace mh::online {

struct ServerStatus {
  std::uint32_t online = 0;
  std::uint32_t max = 0;
  std::string motd;
  bool operator==(const ServerStatus&) const = default;
};

inline constexpr std::uint16_t kDefaultGamePort = 25565;
inline constexpr std::int32_t kStatusProtocolVersion = 769;
// Bytes collected while no complete response frame has been found.
inline constexpr std::size_t kMaxStatusBytes = 131'072;

// `value` 7 bits a byte, lowest group first, appended to `buffer`.
void write_varint(std::uint32_t value, std::string& buffer);
// The packet preceded by its length.
std::string frame_packet(std::string_view packet);
// The framed handshake asking for the status state.
std::string handshake_packet(std::string_view host, std::uint16_t port);
// The framed status request: 01 00.
std::string status_request();

// The response's JSON text once the bytes collected so far hold a usable
// frame; nothing while they do not (a frame that is complete but unusable
// never gives one).
std::optional<std::string> parse_status_frame(std::string_view bytes);

// The counts and the flattened description of a status text; the reader's
// error when the text is not one JSON value.
std::expected<ServerStatus, json::Error> parse_status_json(std::string_view text);

// A chat component as plain text: a string as it is, an object's "text"
// followed by its "extra" elements flattened in order; nothing else has text.
std::string flatten_text(const json::Value* value);

struct ServerAddress {
  std::string host;
  std::uint16_t port = kDefaultGamePort;
  bool operator==(const ServerAddress&) const = default;
};

// Host before the last ":", port after it (decimal, an optional leading "+");
// 25565 when the port is missing, empty, not a number or too large.
ServerAddress split_address(std::string_view address);

// One status exchange with the server at `address`: connect within 4 s, 4 s
// socket time-outs for every send and receive. The network error names what
// failed.
std::expected<ServerStatus, CoreError> ping_server(std::string_view address);

}  // namespace mh::online

namespace mh::json {

template <>
struct RecordTraits<online::ServerStatus> {
  static constexpr std::string_view name = "ServerStatus";
  static constexpr auto fields = std::tuple{
      field("online", &online::ServerStatus::online),
      field("max", &online::ServerStatus::max),
      field("motd", &online::ServerStatus::motd),
  };
};

}  // namespace mh::json
