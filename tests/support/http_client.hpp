#pragma once
// One HTTP/1.1 request on loopback, as the page's browser transport sends it,
// for tests of a running HTTP shell.

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/time.h>
#endif

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

// After the standard headers: Asio's headers in Boost 1.74 rely on <utility>.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace mh::testing {

struct HttpReply {
  unsigned status = 0;  // 0 when no answer came
  std::string body;
};

// Sends `method target` to 127.0.0.1:`port` with the Host header of that
// address and `headers`; each read gives up after `read_limit`.
inline HttpReply http_request(unsigned short port, boost::beast::http::verb method,
                              const std::string& target,
                              const std::vector<std::pair<std::string, std::string>>& headers = {},
                              const std::string& body = "",
                              std::chrono::seconds read_limit = std::chrono::seconds(5)) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return {};
#ifdef _WIN32
  // Winsock takes the limit in milliseconds.
  const DWORD timeout = static_cast<DWORD>(read_limit.count() * 1000);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO,
               reinterpret_cast<const char*>(&timeout), sizeof timeout);
#else
  timeval timeout{static_cast<time_t>(read_limit.count()), 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
#endif
  http::request<http::string_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = body;
  if (method == http::verb::post) request.prepare_payload();
  http::write(socket, request, ec);
  if (ec) return {};
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 << 20);
  http::read(socket, buffer, parser, ec);
  if (ec) return {};
  return {parser.get().result_int(), parser.get().body()};
}

}  // namespace mh::testing
