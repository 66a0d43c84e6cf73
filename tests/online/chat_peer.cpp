// The chat client's side on Linux: a socket pair, and the world's own sockets.
#include "chat_peer.hpp"

#include <sys/socket.h>

namespace mh::testing {

// Index 0 of the pair is the launcher's reading end and index 1 is the test's writing end.
struct ChatStream::Ends {
  base::UniqueFd reader;
  base::UniqueFd writer;
};

ChatStream::ChatStream() : ends_(std::make_unique<Ends>()) {
  int ends[2];
  // When socketpair fails both ends stay empty, so operator bool reports false.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
    ends_->reader = base::UniqueFd(ends[0]);
    ends_->writer = base::UniqueFd(ends[1]);
  }
}

ChatStream::~ChatStream() = default;

ChatStream::operator bool() const {
  return ends_->reader && ends_->writer;
}

int ChatStream::reader() const {
  return ends_->reader.get();
}

bool ChatStream::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed reader into an error return instead of SIGPIPE; a
    // partial write loops on the rest.
    const ssize_t sent = ::send(ends_->writer.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void ChatStream::hang_up() {
  // Closing only the writer lets the reader drain what was sent and then see end of stream.
  ends_->writer.reset();
}

struct ChatEndpoints::Relays {};

ChatEndpoints::ChatEndpoints(const nlohmann::json& chat)
    : prefix_(chat["folder"].get<std::string>() + "/discord-ipc-") {}

ChatEndpoints::~ChatEndpoints() = default;

// The prefix points into a fresh empty folder, so no socket of that name exists.
NoChatClient::NoChatClient() : prefix_(base::utf8_text(folder_ / "discord-ipc-")) {}

}  // namespace mh::testing
