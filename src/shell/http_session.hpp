#pragma once
// One connection: reads requests one after the other, screens each head before
// its body is read, hands complete requests to the routes, and writes their
// answers, local files in chunks.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "base/fd.hpp"
#include "shell/http_listener.hpp"
#include "shell/http_message.hpp"

namespace mh::shell {

class HttpSession;

// Why a request is answered without running anything.
struct Refusal {
  http::status status;
  std::string_view text;
};

// What a session hands its requests to.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  virtual std::size_t body_limit() const = 0;
  // Judges a request by its head alone; nothing means it may go on.
  virtual std::optional<Refusal> screen(const Request& head) const = 0;
  // Called with each complete request that passed the screen.
  virtual void handle(const std::shared_ptr<HttpSession>& session, Request request) = 0;
};

// Reads files on threads of its own, so a slow disk never holds up the loop,
// and hands each chunk back to the loop.
class FileReader {
 public:
  using Done = std::function<void(std::expected<std::string, std::error_code>)>;

  FileReader(std::shared_ptr<Mailbox> mailbox, unsigned threads);
  ~FileReader();

  // Reads up to `length` bytes at `offset` into `buffer`; `done` runs on the
  // loop, or not at all once the loop is gone. `keep` is held on the loop until
  // then, so the reader threads never hold the last reference to a session.
  // Loop thread only.
  void read(std::shared_ptr<const base::UniqueFd> fd, std::uint64_t offset, std::size_t length,
            std::string buffer, std::shared_ptr<void> keep, Done done);
  // Waits for the reads under way.
  void join();

 private:
  std::shared_ptr<Mailbox> mailbox_;
  // Loop thread only.
  std::unordered_map<std::uint64_t, std::shared_ptr<void>> holding_;
  std::uint64_t next_read_ = 0;
  asio::thread_pool pool_;
};

// A connection handed on whole, to become an event stream.
struct HandedOver {
  beast::tcp_stream stream;
  std::unique_ptr<ConnectionTicket> ticket;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::unique_ptr<ConnectionTicket> ticket, RequestHandler& handler,
              FileReader& reader);

  void start() { read_request(); }

  // Writes `response`; `after` runs once it is written.
  void send(Response response, std::function<void()> after = {});

  // Writes `head`, then the file's bytes in chunks, each read once the one
  // before was written.
  void send_file(http::response<http::empty_body> head, base::UniqueFd fd, std::uint64_t size);

  HandedOver hand_over();

 private:
  struct FileSend;

  void read_request();
  void on_head(beast::error_code ec);
  void on_read(beast::error_code ec);
  void on_written(beast::error_code ec);
  void next_chunk();
  void on_chunk(std::expected<std::string, std::error_code> bytes);
  void on_chunk_written(beast::error_code ec, std::size_t written);
  // Sends FIN and reads what the client still sends before closing: closing with
  // unread input would reset the connection and could lose the answer just sent.
  void close();
  void drain();
  // Closes the socket now, for a connection that has to give way.
  void drop();

  beast::tcp_stream stream_;
  std::unique_ptr<ConnectionTicket> ticket_;
  RequestHandler& handler_;
  FileReader& reader_;
  std::array<char, 4096> sink_{};
  beast::flat_buffer buffer_;
  std::unique_ptr<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  std::function<void()> after_write_;
  std::shared_ptr<FileSend> file_;
  bool closing_ = false;
};

}  // namespace mh::shell
