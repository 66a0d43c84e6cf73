#pragma once
// The chat client's side of the presence transport for the presence tests: a
// Unix socket on Linux, a named pipe on Windows. The launcher's side is always
// opened as the presence thread opens its connection, so the same cases run
// on both systems.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "temp_dir.hpp"

namespace mh::testing {

// A connected pair: the launcher's end, read as the presence thread reads its
// connection, and the chat client's end, written by the test.
class ChatStream {
 public:
  ChatStream();
  ~ChatStream();
  ChatStream(const ChatStream&) = delete;
  ChatStream& operator=(const ChatStream&) = delete;

  // Both ends are open.
  explicit operator bool() const;
  // The launcher's end.
  int reader() const;
  // Writes all of `bytes` from the chat client's end, waiting while the reader
  // does not read; false when the reader is gone. One writer at a time.
  bool send(std::string_view bytes);
  // Ends the chat client's side, as a client that quits does.
  void hang_up();

 private:
  struct Ends;
  std::unique_ptr<Ends> ends_;
};

// The test world's chat client (its info `chat`), where the launcher looks for
// one: on Linux its sockets' folder; on Windows named pipes of this test's own,
// each relayed to the loopback port the world serves beside the socket of the
// same number.
class ChatEndpoints {
 public:
  explicit ChatEndpoints(const nlohmann::json& chat);
  ~ChatEndpoints();
  ChatEndpoints(const ChatEndpoints&) = delete;
  ChatEndpoints& operator=(const ChatEndpoints&) = delete;

  // The endpoint prefix to give the presence thread.
  const std::string& prefix() const { return prefix_; }

 private:
  struct Relays;
  std::string prefix_;
  std::unique_ptr<Relays> relays_;
};

// An endpoint prefix where nothing listens: an empty folder's on Linux, pipe
// names no one serves on Windows.
class NoChatClient {
 public:
  NoChatClient();
  const std::string& prefix() const { return prefix_; }

 private:
  TempDir folder_;
  std::string prefix_;
};

}  // namespace mh::testing
