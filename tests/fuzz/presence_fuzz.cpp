// Feeds arbitrary bytes to the presence frame reader, as a hostile chat client
// would send them over its socket (to the reader the presence thread uses), and to the skin
// lookup's lenient base64 decoder. Neither may crash; a frame read from the socket must be the one
// the buffer reader sees, within the payload cap; the decoder never grows its input and reads back
// what the encoder wrote.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "online/discord.hpp"
#include "online/presence.hpp"
#include "online/skin.hpp"

namespace {

void check_frame_reader(std::string_view bytes) {
  using namespace mh::online;
  auto from_buffer = decode_ipc_frame(bytes);
  if (auto header = decode_frame_header(bytes); header && header->length > kMaxFramePayload) {
    std::abort();
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  mh::base::UniqueFd reader(pair[0]);
  mh::base::UniqueFd writer(pair[1]);
  // The fuzzer's inputs are far below the socket's buffer, so this never blocks.
  if (!mh::base::write_all(writer.get(), bytes)) return;
  writer.reset();
  // Every byte is there and the writer gone: the read never waits.
  auto from_socket = read_ipc_frame(
      reader.get(), {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60)});
  if (from_socket.has_value() != from_buffer.has_value()) std::abort();
  if (from_socket && from_socket->opcode != from_buffer->opcode) std::abort();
}

void check_base64(std::string_view text) {
  using namespace mh::online;
  auto decoded = base64_decode(text);
  if (decoded && decoded->size() > text.size() / 4 * 3 + 2) std::abort();
  if (base64_decode(base64_encode(text)) != std::string(text)) std::abort();
  auto textures =
      mh::json::parse(std::string("{\"properties\":[{\"name\":\"textures\",\"value\":\"") +
                      base64_encode(text) + "\"}]}");
  if (!textures) std::abort();
  (void)skin_url(*textures);
  (void)is_slim(*textures);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_frame_reader(bytes);
  check_base64(bytes);
  return 0;
}
