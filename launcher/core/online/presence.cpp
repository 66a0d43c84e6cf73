/*
 * Builds the byte frames sent to the chat client and parses the frames it returns. Also produces
 * the two JSON messages the launcher sends: a handshake carrying the application id, and a
 * SET_ACTIVITY command made of fixed texts plus the run's details, link and start time.
 * decode_ipc_frame chains decode_frame_header, which checks the announced length against the cap,
 * and decode_frame_payload, which parses the JSON. A streaming reader can call those two steps
 * separately once it holds the header bytes. judge_activity_answer turns the client's reply to the
 * activity into a status text and a connected flag.
 */
#include "online/presence.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace mh::online {
namespace {

constexpr std::string_view kState = "Morven Hald sunucusunda oynuyor";
constexpr std::string_view kLargeImage = "logo";
constexpr std::string_view kLargeText = "Morven Hald MMORPG";
constexpr std::string_view kButtonLabel = "Siteye git";
constexpr std::string_view kNonce = "vc-4";

// The lowest byte goes first, so 0x00000102 is written as 02 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

// Starts from the fourth byte and shifts each earlier one in below it, so 02 01 00 00 gives 0x102.
// Every call here passes exactly four bytes.
std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int k = 3; k >= 0; --k) {
    value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(k)]);
  }
  return value;
}

// nlohmann's plain json keeps object keys in a std::map, so they come out in
// ascending byte order; a setting that is not UTF-8 is written with U+FFFD.
std::string compact_sorted(const nlohmann::json& value) {
  // An indent of -1 gives the compact form with no spaces or newlines, and ensure_ascii false
  // keeps non-ASCII text as raw UTF-8 instead of escapes.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const json::Value* member(const json::Value* object, std::string_view key) {
  if (object == nullptr || object->kind != json::Kind::Object) return nullptr;
  return object->find(key);
}

bool is_text(const json::Value* value) {
  return value != nullptr && value->kind == json::Kind::String;
}

}  // namespace

std::string encode_ipc_frame(std::uint32_t opcode, std::string_view payload) {
  std::string frame;
  frame.reserve(kFrameHeaderBytes + payload.size());
  put_u32(frame, opcode);
  put_u32(frame, static_cast<std::uint32_t>(payload.size()));
  frame.append(payload);
  return frame;
}

std::optional<FrameHeader> decode_frame_header(std::string_view bytes) {
  if (bytes.size() < kFrameHeaderBytes) return std::nullopt;
  FrameHeader header{get_u32(bytes.substr(0, 4)), get_u32(bytes.substr(4, 4))};
  // The cap is checked before any payload is read, so a header announcing, for example, 70000
  // bytes is refused without waiting for them.
  if (header.length > kMaxFramePayload) return std::nullopt;
  return header;
}

std::optional<IpcFrame> decode_frame_payload(const FrameHeader& header, std::string_view payload) {
  auto value = json::parse(payload);
  if (!value) return std::nullopt;
  return IpcFrame{header.opcode, std::move(*value)};
}

std::optional<IpcFrame> decode_ipc_frame(std::string_view bytes) {
  auto header = decode_frame_header(bytes);
  // The subtraction cannot wrap, because decode_frame_header already refused buffers shorter than
  // the header. Bytes past the declared length are ignored.
  if (!header || bytes.size() - kFrameHeaderBytes < header->length) return std::nullopt;
  return decode_frame_payload(*header, bytes.substr(kFrameHeaderBytes, header->length));
}

std::string handshake_payload(std::string_view application_id) {
  return compact_sorted({{"client_id", std::string(application_id)}, {"v", 1}});
}

std::string activity_payload(const PresenceActivity& activity, std::uint64_t pid) {
  const nlohmann::json body{
      {"assets", {{"large_image", kLargeImage}, {"large_text", kLargeText}}},
      {"buttons", nlohmann::json::array({{{"label", kButtonLabel}, {"url", activity.site_url}}})},
      {"details", activity.details},
      {"state", kState},
      {"timestamps", {{"start", activity.start}}},
  };
  return compact_sorted(
      {{"args", {{"activity", body}, {"pid", pid}}}, {"cmd", "SET_ACTIVITY"}, {"nonce", kNonce}});
}

bool is_application_id(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

PresenceOutcome judge_activity_answer(const json::Value& answer) {
  const json::Value* event = member(&answer, "evt");
  const json::Value* data = member(&answer, "data");
  // Only an event that is literally the string ERROR counts as a rejection. A reply with no evt
  // member, or a non-string one, goes on to the connected branch.
  if (is_text(event) && event->text == "ERROR") {
    const json::Value* message = member(data, "message");
    const std::string reason =
        is_text(message) ? message->text : std::string(kPresenceUnknownError);
    return {"Discord reddetti: " + reason, false};
  }
  // The nested member calls return null at the first missing or non-object step. A reply lacking
  // data, assets or a string large_image therefore gets the no-logo text but still counts as
  // connected.
  const bool knows_logo = is_text(member(member(data, "assets"), "large_image"));
  return {std::string(knows_logo ? kPresenceConnected : kPresenceConnectedNoLogo), true};
}

}  // namespace mh::online
