// The hand-over frame a later copy sends to the running one.
#include <cstdint>

#include "platform/single_instance.hpp"

namespace mh::platform {
namespace {

constexpr std::string_view kMagic = "MHI1";
constexpr std::size_t kHeaderSize = kHandoverHeaderSize;

}  // namespace

std::uint32_t handover_payload_length(std::string_view header) {
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i) {
    length = (length << 8) |
             static_cast<unsigned char>(header[kMagic.size() + static_cast<std::size_t>(i)]);
  }
  return length;
}

std::string encode_handover(const InstanceHandover& handover) {
  std::string payload = handover.working_folder;
  payload.push_back('\0');
  for (const std::string& arg : handover.args) {
    payload.append(arg);
    payload.push_back('\0');
  }
  std::string frame(kMagic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  return frame + payload;
}

std::expected<InstanceHandover, std::string> decode_handover(std::string_view frame) {
  if (frame.size() < kHeaderSize || frame.substr(0, kMagic.size()) != kMagic) {
    return std::unexpected("not a hand-over frame");
  }
  std::string_view payload = frame.substr(kHeaderSize);
  if (handover_payload_length(frame) != payload.size()) {
    return std::unexpected("hand-over length does not match its payload");
  }
  if (payload.empty() || payload.back() != '\0') {
    return std::unexpected("hand-over payload is not terminated");
  }
  InstanceHandover handover;
  bool first = true;
  while (!payload.empty()) {
    const std::size_t end = payload.find('\0');
    std::string field(payload.substr(0, end));
    if (first) {
      handover.working_folder = std::move(field);
      first = false;
    } else {
      handover.args.push_back(std::move(field));
    }
    payload.remove_prefix(end + 1);
  }
  return handover;
}

}  // namespace mh::platform
