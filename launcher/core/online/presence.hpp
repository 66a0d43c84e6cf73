#pragma once
// The chat client's IPC frames and the two messages the launcher sends it: the
// handshake and the activity. Frames are an opcode and a payload length (both
// unsigned 32-bit little-endian) followed by that many bytes of JSON text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace mh::online {

inline constexpr std::uint32_t kOpHandshake = 0;
inline constexpr std::uint32_t kOpFrame = 1;
inline constexpr std::uint32_t kOpClose = 2;
inline constexpr std::size_t kFrameHeaderBytes = 8;
// The largest payload read; one announcing more is refused unread.
inline constexpr std::uint32_t kMaxFramePayload = 65'536;

// The status texts of the presence thread.
inline constexpr std::string_view kPresenceOff = "Kapalı";
inline constexpr std::string_view kPresenceUnreachable = "Discord açık değil";
inline constexpr std::string_view kPresenceDropped = "Bağlantı koptu";
inline constexpr std::string_view kPresenceConnected = "Bağlandı — Discord'da görünüyorsunuz";
inline constexpr std::string_view kPresenceConnectedNoLogo =
    "Bağlandı, ama Discord \"logo\" görselini tanımadı (yükledikten sonra yayına girmesi yarım "
    "saati bulabiliyor)";
inline constexpr std::string_view kPresenceUnknownError = "bilinmeyen hata";

struct FrameHeader {
  std::uint32_t opcode = 0;
  std::uint32_t length = 0;
};

struct IpcFrame {
  std::uint32_t opcode = 0;
  json::Value payload;
};

// The eight header bytes and the payload, in one buffer.
std::string encode_ipc_frame(std::uint32_t opcode, std::string_view payload);
// The header of the first eight bytes; none when fewer or the length is over
// the cap.
std::optional<FrameHeader> decode_frame_header(std::string_view bytes);
// The payload of a frame whose header is known; none when it is not JSON.
std::optional<IpcFrame> decode_frame_payload(const FrameHeader& header, std::string_view payload);
// A whole frame at the start of `bytes` (the reader's rules, from a buffer).
std::optional<IpcFrame> decode_ipc_frame(std::string_view bytes);

// The activity's fixed texts for one run.
struct PresenceActivity {
  // The community web domain, shown as the details.
  std::string details;
  // The button's link: the community site.
  std::string site_url;
  // Unix seconds when the presence thread started.
  std::uint64_t start = 0;
};

// Compact JSON, keys in ascending byte order.
std::string handshake_payload(std::string_view application_id);
std::string activity_payload(const PresenceActivity& activity, std::uint64_t pid);

// An application id the chat client can be asked about: ASCII digits only.
bool is_application_id(std::string_view id);

struct PresenceOutcome {
  std::string status;
  bool connected = false;
};

// What the answer to the activity means: rejected ("Discord reddetti: ...")
// for an ERROR event, else connected with one of the two connected texts.
PresenceOutcome judge_activity_answer(const json::Value& answer);

}  // namespace mh::online
