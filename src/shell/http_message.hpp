#pragma once
// What the loopback server's parts share: the Beast types, the answers every
// route builds, and the mailbox that carries work onto the loop thread.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

// After the standard headers: Asio's headers in Boost 1.74 rely on <utility>.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/shell.hpp"

namespace mh::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using RequestHead = http::request_header<>;
using Response = http::response<http::string_body>;

inline std::string_view text_of(beast::string_view s) {
  return {s.data(), s.size()};
}
inline beast::string_view field_of(std::string_view s) {
  return {s.data(), s.size()};
}

// An answer with the headers every answer carries.
Response make_response(http::status status, std::string_view type, std::string body,
                       bool keep_alive);
// The command envelope as JSON.
Response json_response(http::status status, const platform::CommandAnswer& answer, bool keep_alive);
// A plain-text refusal.
Response refusal(http::status status, std::string_view text, bool keep_alive);

// Hands work to the loop from any thread, and drops it once the shell is gone.
class Mailbox {
 public:
  explicit Mailbox(asio::io_context& io) : io_(&io) {}

  template <class F>
  void post(F&& work) {
    std::lock_guard guard(lock_);
    if (io_ != nullptr) asio::post(*io_, std::forward<F>(work));
  }

  void close() {
    std::lock_guard guard(lock_);
    io_ = nullptr;
  }

 private:
  std::mutex lock_;
  asio::io_context* io_;
};

}  // namespace mh::shell
