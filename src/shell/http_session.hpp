#pragma once
// One connection: reads requests one after the other, hands each to the
// routes, and writes their answers.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "shell/http_message.hpp"

namespace mh::shell {

class HttpSession;

// What a session hands its requests to.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  virtual std::size_t body_limit() const = 0;
  // Called with each complete request.
  virtual void handle(const std::shared_ptr<HttpSession>& session, Request request) = 0;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, RequestHandler& handler)
      : stream_(std::move(socket)), handler_(handler) {}

  void start() { read_request(); }

  // Writes `response`; `after` runs once it is written.
  void send(Response response, std::function<void()> after = {});

  // Gives the connection up to whoever carries on with it (an event stream).
  beast::tcp_stream release_stream() { return std::move(stream_); }

 private:
  void read_request();
  void on_read(beast::error_code ec);
  void on_written(beast::error_code ec);
  // Sends FIN and reads what the client still sends before closing: closing with
  // unread input would reset the connection and could lose the answer just sent.
  void close();
  void drain();

  beast::tcp_stream stream_;
  std::array<char, 4096> sink_{};
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  std::function<void()> after_write_;
  RequestHandler& handler_;
};

}  // namespace mh::shell
