/*
 * Builds and reads the bytes of a server status exchange without touching a socket. write_varint
 * and frame_packet produce the length-prefixed handshake and status request. parse_status_frame
 * removes a response's frame length, packet id and string length, and returns the UTF-8 text
 * inside. parse_status_json turns that text into player counts and a flattened message.
 * split_address separates the host from the port before connecting.
 */
#include "online/ping.hpp"

#include <limits>

#include "base/unicode.hpp"

namespace mh::online {
namespace {

// Five 7-bit groups cover 35 bits, which is enough for any 32-bit VarInt.
constexpr std::size_t kMaxVarintBytes = 5;

struct Varint {
  std::int32_t value;
  std::size_t length;
};

// The VarInt at the start of `bytes`, read from at most five of them; none
// when none of those ends it.
std::optional<Varint> read_varint(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < kMaxVarintBytes && k < bytes.size(); ++k) {
    const auto byte = static_cast<unsigned char>(bytes[k]);
    // Groups past 32 bits fall away, as in a shift of a 32-bit value.
    value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * k);
    // A clear high bit ends the number. For example, bytes AC 02 give 0x2C | (0x02 << 7) = 300,
    // with a length of 2.
    if ((byte & 0x80) == 0) return Varint{static_cast<std::int32_t>(value), k + 1};
  }
  // Running out of bytes and five bytes that all have the high bit set both end here, so the
  // caller cannot tell them apart.
  return std::nullopt;
}

// players.online / players.max: a non-negative integer within 64 bits, its
// low 32 bits; 0 for anything else.
std::uint32_t count_of(const json::Value* players, std::string_view key) {
  if (players == nullptr || players->kind != json::Kind::Object) return 0;
  const json::Value* number = players->find(key);
  if (number == nullptr || number->kind != json::Kind::Number || !number->is_integer) return 0;
  if (number->text.starts_with('-')) return 0;
  std::uint64_t value = 0;
  for (char c : number->text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Stops before value * 10 + digit would pass the 64-bit maximum, so an overlong count gives 0
    // rather than wrapping.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  // A count such as 4294967297 (2^32 + 1) keeps only its low bits, giving 1.
  return static_cast<std::uint32_t>(value & 0xFFFF'FFFFu);
}

// Appends depth-first, so each object's own "text" comes before the text of its "extra" children.
void flatten_into(const json::Value* value, std::string& out) {
  if (value == nullptr) return;
  if (value->kind == json::Kind::String) {
    out += value->text;
    return;
  }
  if (value->kind != json::Kind::Object) return;
  if (const json::Value* text = value->find("text"); text && text->kind == json::Kind::String) {
    out += text->text;
  }
  const json::Value* extra = value->find("extra");
  if (extra == nullptr || extra->kind != json::Kind::Array) return;
  for (const json::Value& element : extra->items) flatten_into(&element, out);
}

std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so "70000" fails as soon as it passes 65535. Leading zeros are
    // accepted: "0080" gives 80.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// Emits at least one byte: 0 gives 00, and 300 gives AC 02.
void write_varint(std::uint32_t value, std::string& buffer) {
  do {
    auto byte = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
    if (value != 0) byte |= 0x80;
    buffer.push_back(static_cast<char>(byte));
  } while (value != 0);
}

std::string frame_packet(std::string_view packet) {
  std::string frame;
  write_varint(static_cast<std::uint32_t>(packet.size()), frame);
  frame += packet;
  return frame;
}

// The fields are the packet id 0, the protocol version, the host's byte length and bytes, the port
// with its high byte first, and next state 1.
std::string handshake_packet(std::string_view host, std::uint16_t port) {
  std::string packet;
  write_varint(0x00, packet);
  write_varint(static_cast<std::uint32_t>(kStatusProtocolVersion), packet);
  write_varint(static_cast<std::uint32_t>(host.size()), packet);
  packet += host;
  packet.push_back(static_cast<char>(port >> 8));
  packet.push_back(static_cast<char>(port & 0xFF));
  write_varint(1, packet);
  return frame_packet(packet);
}

std::string status_request() {
  std::string packet;
  write_varint(0x00, packet);
  return frame_packet(packet);
}

std::optional<std::string> parse_status_frame(std::string_view bytes) {
  auto frame_length = read_varint(bytes);
  // A frame must hold at least a packet id, so a length of 0 is refused. A negative value comes
  // from a VarInt with bit 31 set.
  if (!frame_length || frame_length->value <= 0) return std::nullopt;
  bytes.remove_prefix(frame_length->length);
  const auto length = static_cast<std::size_t>(frame_length->value);
  // A frame that is still incomplete gives nothing, so the caller keeps collecting. Any bytes
  // after the frame are ignored.
  if (bytes.size() < length) return std::nullopt;
  std::string_view frame = bytes.substr(0, length);
  auto packet_id = read_varint(frame);
  if (!packet_id) return std::nullopt;
  frame.remove_prefix(packet_id->length);
  auto text_length = read_varint(frame);
  // A negative string length makes the frame unusable.
  if (!text_length || text_length->value < 0) return std::nullopt;
  frame.remove_prefix(text_length->length);
  const auto size = static_cast<std::size_t>(text_length->value);
  if (size > frame.size()) return std::nullopt;
  const std::string_view text = frame.substr(0, size);
  if (!is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

std::expected<ServerStatus, json::Error> parse_status_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  ServerStatus status;
  // Valid JSON that is not an object gives an all-zero status rather than an error.
  if (value->kind != json::Kind::Object) return status;
  const json::Value* players = value->find("players");
  status.online = count_of(players, "online");
  status.max = count_of(players, "max");
  status.motd = flatten_text(value->find("description"));
  return status;
}

std::string flatten_text(const json::Value* value) {
  std::string out;
  flatten_into(value, out);
  return out;
}

ServerAddress split_address(std::string_view address) {
  // The last colon is used, so "a:b:25566" gives host "a:b". "host:" keeps the host and falls back
  // to the default port.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return {std::string(address), kDefaultGamePort};
  return {std::string(address.substr(0, colon)),
          port_number(address.substr(colon + 1)).value_or(kDefaultGamePort)};
}

}  // namespace mh::online
