#pragma once
// The launcher's HTTP client. Each request is a libcurl easy handle; one multi
// handle on the client's own thread drives them all, so a request that waits for
// the network holds no worker. The multi handle keeps the idle connections, and
// every holder of the client shares them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace mh::net {

inline constexpr std::string_view kUserAgent = "MorvenhaldLauncher/0.1.0";

struct HttpSettings {
  std::string user_agent{kUserAgent};
  std::chrono::milliseconds connect_timeout{15'000};
  // Zero: no limit on the whole request.
  std::chrono::milliseconds total_timeout{0};
  // Idle connections kept for reuse, and how long one may sit idle.
  long max_idle_connections = 32;
  std::chrono::seconds idle_lifetime{90};
  long max_redirects = 10;
  std::string accept{"*/*"};
  bool accept_gzip = true;
  // Bytes one response body held in memory may have after decoding.
  std::uint64_t max_body_bytes = std::uint64_t{256} << 20;
  // Bytes one streamed body (a download into a file) may have after decoding:
  // far above any real game file, so only an endless body or a bomb meets it.
  std::uint64_t max_streamed_bytes = std::uint64_t{8} << 30;
  // A transfer averaging under `stall_bytes_per_second` for `stall_window` has
  // stalled and fails: a server that stops sending, or drips, would otherwise
  // hold the request for ever. 512 B/s is far below any real connection, even
  // shared by 32 transfers at once.
  long stall_bytes_per_second = 512;
  std::chrono::seconds stall_window{20};
  // How long the fetch of one document (manifest, metadata, profile, asset
  // index) may take with all its attempts and waits; zero: no limit. It bounds
  // a peer that drips just fast enough to pass the stall rule.
  std::chrono::milliseconds document_deadline{45'000};
  // A PEM file whose certificates are trusted beside the built-in roots.
  std::string extra_ca_file;
};

// Debian's root-certificate bundle, embedded when the launcher was built.
std::string_view builtin_root_certificates();

struct HttpResponse {
  long status = 0;
  std::string body;
  // The address that answered, after redirects.
  std::string url;
  // For a request that does not follow redirects: the address a redirect
  // answer names, made absolute; empty for any other answer.
  std::string redirect_url;
};

// The scheme, host and port of an absolute http(s) address, lower-cased, the
// port filled in when the address leaves it out.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  long port = 0;
  bool operator==(const UrlOrigin&) const = default;
};

// None for an address that is not absolute http or https, or that carries a
// user name or password.
std::optional<UrlOrigin> url_origin(std::string_view url);

enum class HttpFailureKind {
  // No usable answer: connection, name, TLS, time-out, stall, refused scheme,
  // unparsable address, broken body, too many redirects.
  Transport,
  // The body went over the client's cap.
  BodyTooLarge,
  // A body reader refused a piece.
  Stopped,
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Transport;
  std::string text;
  // The answer's status when its head had arrived before the failure, else 0.
  long status = 0;
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

// A piece of a response body as it arrives, with what is known of the answer
// by then: its status and its Content-Length when that is a plain number.
struct BodyPiece {
  std::string_view bytes;
  long status = 0;
  std::optional<std::uint64_t> content_length;
};
using BodyPieceSink = std::function<void(const BodyPiece&)>;

// One request with more than a GET's address: a body sent as a POST with its
// Content-Type, and a tighter cap on the answer's body than the client's.
struct HttpRequest {
  std::string url;
  // Sent as a POST when set.
  std::optional<std::string> post_body;
  std::string content_type{"application/json"};
  // Zero: the client's max_body_bytes.
  std::uint64_t max_body_bytes = 0;
  // False: a 3xx answer is the answer, its Location untouched.
  bool follow_redirects = true;
  // Called on the client's thread for every piece of the final answer's body;
  // the body is kept whole in the response as well. It must not block.
  BodyPieceSink on_piece;
  // Sent once: libcurl's own re-send of a request whose reused connection died
  // unanswered is refused and the request fails, so that the caller's attempts
  // are the server's requests.
  bool single_send = false;
  // Zero: the client's total_timeout.
  std::chrono::milliseconds total_timeout{0};
};
using HttpDone = std::function<void(HttpResult)>;

// A body handed over piece by piece as it arrives, instead of gathered. All of
// them run on the client's thread and must not block.
struct BodyReader {
  // Once, before the first piece, with the answer's status and its stated
  // length when there is one; false leaves the body unread and the answer ends
  // at its status. Without it every body is read.
  std::function<bool(long status, std::optional<std::uint64_t> stated_length)> start;
  // One piece; false ends the transfer, which then fails with the kind Stopped.
  std::function<bool(std::string_view piece)> piece;
  // Asked now and then while the transfer runs, also while nothing arrives;
  // false ends it as `piece` does. Optional.
  std::function<bool()> proceed;
};

class HttpClient {
 public:
  struct Impl;
  explicit HttpClient(std::shared_ptr<Impl> impl);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one GET. `done` runs once on the client's thread; it must not block.
  void get(std::string url, HttpDone done);

  // Sends one GET whose body goes to `reader`; the response in `done` carries the
  // status and the address, with an empty body. The body may hold up to
  // max_streamed_bytes (the request's max_body_bytes when set); the request's
  // post_body and on_piece are ignored.
  void get_streamed(HttpRequest request, BodyReader reader, HttpDone done);
  void get_streamed(std::string url, BodyReader reader, HttpDone done);

  // Sends one GET and waits for its answer. Never call it from a `done`.
  HttpResult get_and_wait(std::string url);

  // Sends `request`; as get() otherwise.
  void send(HttpRequest request, HttpDone done);
  HttpResult send_and_wait(HttpRequest request);

  // Runs `fire` on the client's thread once `delay` has passed: a timer, no
  // thread sleeps for it.
  void after(std::chrono::milliseconds delay, std::function<void()> fire);

  const HttpSettings& settings() const;

 private:
  std::shared_ptr<Impl> impl_;
};

using HttpClientHandle = std::shared_ptr<HttpClient>;

// Builds a client, or the network kind of the core error when libcurl or the
// certificates cannot be set up.
std::expected<HttpClientHandle, CoreError> make_http_client(HttpSettings settings);

}  // namespace mh::net
