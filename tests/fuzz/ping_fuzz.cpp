// Feeds arbitrary bytes to the status ping's frame and JSON readers, as a
// hostile server would send them: neither may crash, and what the frame
// reader hands on must be UTF-8 that the same frame gives back whatever follows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "online/ping.hpp"

namespace {

bool well_formed(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = mh::decode_utf8(text, at);
    if (!decoded) return false;
    at += decoded->length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)mh::online::parse_status_json(bytes);
  auto text = mh::online::parse_status_frame(bytes);
  if (!text) return 0;
  if (text->size() >= size || !well_formed(*text)) std::abort();
  // Bytes after a complete frame are ignored.
  if (mh::online::parse_status_frame(bytes + '\x80') != text) std::abort();
  (void)mh::online::parse_status_json(*text);
  return 0;
}
