/*
 * Each client owns one loop thread that drives a libcurl multi handle. send and get_streamed turn
 * an HttpRequest into a Request and push it onto the locked incoming queue, waking the loop; run
 * starts queued requests, fires due timers, performs transfers and lets finish_completed turn each
 * finished handle into an HttpResult through outcome, calling done on the loop thread. Buffered
 * bodies collect in Request::body up to a cap; streamed ones go piece by piece to a BodyReader.
 * The destructor sets stopping and joins the loop, whose shut_down fails every request still
 * pending.
 */
#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "net/certificates.hpp"

namespace mh::net {
namespace {

using Clock = std::chrono::steady_clock;

// Only these protocols are spoken, on the first request and on every redirect.
constexpr const char* kProtocols = "http,https";

// Global libcurl initialisation runs once per process; its result is kept so every later client
// sees the same outcome.
std::once_flag curl_once;
CURLcode curl_global = CURLE_OK;

bool curl_ready() {
  std::call_once(curl_once, [] { curl_global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return curl_global == CURLE_OK;
}

// Appends the address in parentheses: text "timed out" and url u give "timed out (u)".
std::string with_url(std::string text, std::string_view url) {
  text += " (";
  text += url;
  text += ')';
  return text;
}

constexpr long kStreamedBufferSize = 256L * 1024;

// One request in flight: owned by the loop from submission until `done` runs.
struct Request {
  std::string url;
  std::optional<std::string> post_body;
  std::string content_type;
  // Zero asks for no limit of its own; start then uses the settings' ceiling.
  std::uint64_t requested_cap = 0;
  bool follow_redirects = true;
  bool single_send = false;
  // Zero: the settings' total_timeout applies instead.
  std::chrono::milliseconds total_timeout{0};
  BodyPieceSink on_piece;
  // The latest answer's Content-Length text (a redirect's is dropped).
  std::string content_length;
  HttpDone done;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  // Filled only for buffered requests; streamed bytes go to the reader.
  std::string body;
  std::uint64_t cap = 0;
  bool over_cap = false;
  // Streamed bodies: the reader, whether the head was looked at, and whether the
  // body was left unread for its status or refused by the reader.
  BodyReader reader;
  bool streamed = false;
  bool head_seen = false;
  std::uint64_t received = 0;
  bool status_only = false;
  bool stopped = false;
  // Requests sent on the way (redirects included), whether the latest one has
  // had its head, and whether libcurl's own re-send of it was refused.
  int sends = 0;
  bool answered = false;
  bool resend_refused = false;
  char error[CURL_ERROR_SIZE] = {};

  Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  // The easy handle is cleaned up before the header list it points at is freed.
  ~Request() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
  }
};

// On the first piece of a streamed body the status and stated length are read and offered to
// reader.start; a refusal aborts the transfer but marks status_only, so outcome reports an
// ordinary response without a body. Then the cap is checked against the running total, e.g. cap
// 100, 90 received, 20 arriving → over_cap; finally the reader may refuse the piece, which ends as
// a Stopped failure.
std::size_t write_streamed(Request& r, char* data, std::size_t n) {
  if (!r.head_seen) {
    r.head_seen = true;
    long status = 0;
    curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports -1 when no length was stated, which becomes nullopt.
    curl_off_t length = -1;
    curl_easy_getinfo(r.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const auto stated = length >= 0
                            ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                            : std::nullopt;
    if (r.reader.start && !r.reader.start(status, stated)) {
      r.status_only = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // libcurl's own size limit holds only for a length stated in advance.
  if (r.received + n > r.cap) {
    r.over_cap = true;
    return CURL_WRITEFUNC_ERROR;
  }
  r.received += n;
  if (!r.reader.piece(std::string_view(data, n))) {
    r.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Parses digits only, at most 19 of them so the value always fits in 64 bits: "123" → 123; "",
// "12a", "+1" or a 20-digit text → none.
std::optional<std::uint64_t> plain_decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Buffered bodies are appended up to cap; when on_piece is set it also sees each piece with the
// current status and the latest answer's Content-Length.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* request = static_cast<Request*>(user);
  const std::size_t n = size * count;
  if (request->streamed) return write_streamed(*request, data, n);
  if (request->body.size() + n > request->cap) {
    request->over_cap = true;
    return CURL_WRITEFUNC_ERROR;
  }
  request->body.append(data, n);
  if (request->on_piece) {
    BodyPiece piece{.bytes = std::string_view(data, n)};
    curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &piece.status);
    piece.content_length = plain_decimal(request->content_length);
    request->on_piece(piece);
  }
  return n;
}

// Before each request goes out on its connection. A second request with no
// answer to the first is libcurl sending it again because a reused connection
// died; a single-send request refuses that.
int before_request(void* user, char* /*conn_primary_ip*/, char* /*conn_local_ip*/,
                   int /*conn_primary_port*/, int /*conn_local_port*/) {
  auto* request = static_cast<Request*>(user);
  // answered is set by read_header when a status line arrives, so a redirect's next send is
  // allowed while a re-send before any status line is refused.
  if (request->sends > 0 && !request->answered) {
    request->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  ++request->sends;
  request->answered = false;
  return CURL_PREREQFUNC_OK;
}

// A nonzero return makes libcurl abort the transfer; reader.proceed lets the streaming side cancel
// between pieces, reported as Stopped.
int transfer_progress(void* user, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/,
                      curl_off_t /*ultotal*/, curl_off_t /*ulnow*/) {
  auto* request = static_cast<Request*>(user);
  if (request->reader.proceed && !request->reader.proceed()) {
    request->stopped = true;
    return 1;
  }
  return 0;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Called for every header line of every answer in a redirect chain. A status line resets the
// stored length and marks the latest send answered. The name is matched case-insensitively and the
// value trimmed: "Content-Length:  42\r\n" stores "42".
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* request = static_cast<Request*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    request->content_length.clear();
    request->answered = true;
  }
  constexpr std::string_view kName = "content-length:";
  if (line.size() >= kName.size()) {
    std::string name(line.substr(0, kName.size()));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == kName) {
      std::string_view value = line.substr(kName.size());
      while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
      while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
      request->content_length = std::string(value);
    }
  }
  return size * count;
}

}  // namespace

// The loop thread's lambda holds its own shared_ptr to Impl, so Impl outlives the HttpClient until
// the loop ends.
struct HttpClient::Impl {
  HttpSettings settings;
  // The built-in roots and the extra file's certificates, decoded once.
  std::shared_ptr<const TrustedCertificates> trusted;
  CURLM* multi = nullptr;
  std::thread thread;

  // Guards incoming, timers and stopping, which any thread may touch through send, after or the
  // destructor.
  std::mutex lock;
  std::deque<std::unique_ptr<Request>> incoming;
  // Ordered by due time, so the earliest timer is always at begin(); equal times are kept side by
  // side.
  std::multimap<Clock::time_point, std::function<void()>> timers;
  bool stopping = false;

  // Touched by the loop thread only.
  std::map<CURL*, std::unique_ptr<Request>> active;

  // Requests left in active are destroyed, each freeing its easy handle, before the multi handle
  // goes.
  ~Impl() {
    active.clear();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // Interrupts curl_multi_poll so new work is seen at once instead of after up to kMaxPoll.
  void wake() { curl_multi_wakeup(multi); }

  // The request is destroyed before done runs; the Transport kind makes judge_answer treat these
  // failures as retryable.
  void fail(std::unique_ptr<Request> request, std::string text) {
    HttpDone done = std::move(request->done);
    std::string url = std::move(request->url);
    request.reset();
    done(std::unexpected(HttpFailure{HttpFailureKind::Transport, with_url(std::move(text), url)}));
  }

  // Builds the header list, then applies every option, AND-ing each result into ok; a failed list
  // append leaves headers null and ok false.
  bool configure(Request& r) {
    CURL* e = r.easy;
    const HttpSettings& s = settings;
    r.headers = curl_slist_append(nullptr, ("Accept: " + s.accept).c_str());
    if (r.post_body && r.headers != nullptr) {
      r.headers = curl_slist_append(r.headers, ("Content-Type: " + r.content_type).c_str());
      // No "Expect: 100-continue": a server that never answers it would cost a second.
      if (r.headers != nullptr) r.headers = curl_slist_append(r.headers, "Expect:");
    }
    // Stall rule: a transfer slower than stall_bytes_per_second for this many seconds is aborted;
    // a window under one second is raised to one.
    const long stall_seconds = std::max<long>(1, static_cast<long>(s.stall_window.count()));
    bool ok = r.headers != nullptr;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()));
    set(curl_easy_setopt(e, CURLOPT_PRIVATE, &r));
    set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r.error));
    set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, kProtocols));
    set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols));
    set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L));
    set(curl_easy_setopt(e, CURLOPT_MAXREDIRS, s.max_redirects));
    set(curl_easy_setopt(e, CURLOPT_USERAGENT, s.user_agent.c_str()));
    set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headers));
    if (s.accept_gzip) set(curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip"));
    set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(s.connect_timeout.count())));
    // A request's own positive timeout replaces the settings' one.
    const auto total = r.total_timeout.count() > 0 ? r.total_timeout : s.total_timeout;
    set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count())));
    set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, s.stall_bytes_per_second));
    set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stall_seconds));
    set(curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(s.idle_lifetime.count())));
    set(curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.cap)));
    if (r.post_body) {
      set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.post_body->data()));
      set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(r.post_body->size())));
    }
    set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &write_body));
    set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &r));
    // Streamed bodies are files: larger reads mean fewer calls on the loop.
    if (r.streamed) set(curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kStreamedBufferSize));
    // Header lines are needed for on_piece's Content-Length and for single_send's answered flag.
    if (r.on_piece || r.single_send) {
      set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &read_header));
      set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &r));
    }
    if (r.single_send) {
      set(curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &before_request));
      set(curl_easy_setopt(e, CURLOPT_PREREQDATA, &r));
    }
    if (r.reader.proceed) {
      set(curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &transfer_progress));
      set(curl_easy_setopt(e, CURLOPT_XFERINFODATA, &r));
      set(curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L));
    }
    // The embedded roots only: neither the system's folder nor its bundle.
    return ok && trusted->apply_to(e);
  }

  // Runs on the loop thread. Cap example: requested 1000 with ceiling 500 gives 500; requested 0
  // gives 500. A setup failure calls done immediately; otherwise active owns the request, keyed by
  // its easy handle.
  void start(std::unique_ptr<Request> request) {
    const std::uint64_t ceiling =
        request->streamed ? settings.max_streamed_bytes : settings.max_body_bytes;
    request->cap =
        request->requested_cap != 0 ? std::min(request->requested_cap, ceiling) : ceiling;
    request->easy = curl_easy_init();
    if (request->easy == nullptr || !configure(*request)) {
      fail(std::move(request), "the request could not be set up");
      return;
    }
    if (curl_multi_add_handle(multi, request->easy) != CURLM_OK) {
      fail(std::move(request), "the request could not be started");
      return;
    }
    CURL* easy = request->easy;
    active.emplace(easy, std::move(request));
  }

  // The order of checks matters: a reader's refusal, a stop and a refused re-send all abort with a
  // write or callback error, so they are recognised before the size and transport cases.
  // head_status carries the status of a head that arrived before the failure, zero if none.
  HttpResult outcome(Request& r, CURLcode code) const {
    if (r.status_only) {
      HttpResponse response;
      curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &response.status);
      response.url = r.url;
      return response;
    }
    if (r.stopped) {
      return std::unexpected(
          HttpFailure{HttpFailureKind::Stopped, with_url("the transfer was stopped", r.url)});
    }
    if (r.resend_refused) {
      return std::unexpected(
          HttpFailure{HttpFailureKind::Transport,
                      with_url("the connection closed before an answer came", r.url)});
    }
    long head_status = 0;
    if (code != CURLE_OK) curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &head_status);
    if (r.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
      return std::unexpected(HttpFailure{
          HttpFailureKind::BodyTooLarge,
          with_url("response body larger than " + std::to_string(r.cap) + " bytes", r.url),
          head_status});
    }
    if (code != CURLE_OK) {
      std::string text = r.error[0] != '\0' ? std::string(r.error) : curl_easy_strerror(code);
      return std::unexpected(
          HttpFailure{HttpFailureKind::Transport, with_url(text, r.url), head_status});
    }
    HttpResponse response;
    curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    curl_easy_getinfo(r.easy, CURLINFO_EFFECTIVE_URL, &effective);
    // The effective address is the last one reached after redirects.
    response.url = effective != nullptr ? effective : r.url;
    if (!r.follow_redirects) {
      char* next = nullptr;
      curl_easy_getinfo(r.easy, CURLINFO_REDIRECT_URL, &next);
      if (next != nullptr) response.redirect_url = next;
    }
    // Streamed requests leave body empty, so their response carries no body.
    response.body = std::move(r.body);
    return response;
  }

  // Drains every finished message; handles not in active are skipped. Each request is removed from
  // the multi handle and destroyed before done runs, so done may submit new requests or drop the
  // client.
  void finish_completed() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto found = active.find(message->easy_handle);
      if (found == active.end()) continue;
      std::unique_ptr<Request> request = std::move(found->second);
      active.erase(found);
      curl_multi_remove_handle(multi, request->easy);
      HttpResult result = outcome(*request, message->data.result);
      HttpDone done = std::move(request->done);
      request.reset();
      done(std::move(result));
    }
  }

  // Longest wait of one poll; the poll also returns on a wake-up or when curl
  // has work due sooner.
  static constexpr std::chrono::milliseconds kMaxPoll{1000};

  // Each round takes queued requests and due timers under the lock, then starts and fires them
  // outside it, so callbacks may call send or after without deadlocking. The poll waits zero when
  // more work is queued or stopping is set, else until the next timer rounded up (250.3 ms → 251
  // ms), never longer than kMaxPoll.
  void run() {
    for (;;) {
      std::deque<std::unique_ptr<Request>> fresh;
      std::vector<std::function<void()>> due;
      {
        std::lock_guard guard(lock);
        if (stopping) break;
        fresh.swap(incoming);
        const auto now = Clock::now();
        while (!timers.empty() && timers.begin()->first <= now) {
          due.push_back(std::move(timers.begin()->second));
          timers.erase(timers.begin());
        }
      }
      for (auto& request : fresh) start(std::move(request));
      for (auto& fire : due) fire();
      int running = 0;
      curl_multi_perform(multi, &running);
      finish_completed();

      std::chrono::milliseconds wait = kMaxPoll;
      {
        std::lock_guard guard(lock);
        if (!incoming.empty() || stopping) wait = std::chrono::milliseconds(0);
        if (!timers.empty()) {
          auto until =
              std::chrono::ceil<std::chrono::milliseconds>(timers.begin()->first - Clock::now());
          wait = std::clamp(until, std::chrono::milliseconds(0), wait);
        }
      }
      if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK) {
        // Should polling ever fail, keep the loop from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    // Reached only after stopping was seen under the lock.
    shut_down();
  }

  // Whoever still waits hears that the client is gone; timers are dropped.
  void shut_down() {
    std::deque<std::unique_ptr<Request>> left;
    {
      std::lock_guard guard(lock);
      left.swap(incoming);
      timers.clear();
    }
    // Active transfers are detached from the multi handle before their requests are failed.
    for (auto& [easy, request] : active) {
      curl_multi_remove_handle(multi, easy);
      left.push_back(std::move(request));
    }
    active.clear();
    for (auto& request : left) fail(std::move(request), "the HTTP client was closed");
  }
};

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// If the last handle is dropped inside a callback on the loop thread, joining would wait on
// itself, so the thread is detached; it still holds Impl, sees stopping on its next round and runs
// shut_down.
HttpClient::~HttpClient() {
  {
    std::lock_guard guard(impl_->lock);
    impl_->stopping = true;
  }
  impl_->wake();
  // The last holder may let go inside a callback on the client's own thread.
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();
  } else if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
}

void HttpClient::get(std::string url, HttpDone done) {
  send(HttpRequest{.url = std::move(url)}, std::move(done));
}

// Runs on the caller's thread; the loop starts the request on its next round.
void HttpClient::send(HttpRequest what, HttpDone done) {
  auto request = std::make_unique<Request>();
  request->url = std::move(what.url);
  request->post_body = std::move(what.post_body);
  request->content_type = std::move(what.content_type);
  request->requested_cap = what.max_body_bytes;
  request->follow_redirects = what.follow_redirects;
  request->single_send = what.single_send;
  request->total_timeout = what.total_timeout;
  request->on_piece = std::move(what.on_piece);
  request->done = std::move(done);
  {
    std::lock_guard guard(impl_->lock);
    impl_->incoming.push_back(std::move(request));
  }
  impl_->wake();
}

void HttpClient::get_streamed(std::string url, BodyReader reader, HttpDone done) {
  get_streamed(HttpRequest{.url = std::move(url)}, std::move(reader), std::move(done));
}

// Marks the request streamed so body pieces go to reader and the ceiling is max_streamed_bytes;
// post_body, content_type and on_piece are not carried over.
void HttpClient::get_streamed(HttpRequest what, BodyReader reader, HttpDone done) {
  auto request = std::make_unique<Request>();
  request->url = std::move(what.url);
  request->requested_cap = what.max_body_bytes;
  request->follow_redirects = what.follow_redirects;
  request->single_send = what.single_send;
  request->total_timeout = what.total_timeout;
  request->done = std::move(done);
  request->reader = std::move(reader);
  request->streamed = true;
  {
    std::lock_guard guard(impl_->lock);
    impl_->incoming.push_back(std::move(request));
  }
  impl_->wake();
}

HttpResult HttpClient::get_and_wait(std::string url) {
  return send_and_wait(HttpRequest{.url = std::move(url)});
}

// Blocks until done runs; done only ever runs on the loop thread, so calling this there would
// never return.
HttpResult HttpClient::send_and_wait(HttpRequest request) {
  auto promise = std::make_shared<std::promise<HttpResult>>();
  std::future<HttpResult> answer = promise->get_future();
  send(std::move(request), [promise](HttpResult result) { promise->set_value(std::move(result)); });
  return answer.get();
}

// fire runs on the loop thread at or after the delay; shut_down drops it if the client stops
// first.
void HttpClient::after(std::chrono::milliseconds delay, std::function<void()> fire) {
  {
    std::lock_guard guard(impl_->lock);
    impl_->timers.emplace(Clock::now() + delay, std::move(fire));
  }
  impl_->wake();
}

const HttpSettings& HttpClient::settings() const {
  return impl_->settings;
}

std::optional<UrlOrigin> url_origin(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK || text == nullptr) {
      return std::nullopt;
    }
    std::string out(text);
    curl_free(text);
    return out;
  };
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  if (part(CURLUPART_USER, 0) || part(CURLUPART_PASSWORD, 0)) return std::nullopt;
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  UrlOrigin origin{lower(std::move(*scheme)), lower(std::move(*host)), 0};
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  char* end = nullptr;
  origin.port = std::strtol(port->c_str(), &end, 10);
  if (end == port->c_str() || *end != '\0') return std::nullopt;
  return origin;
}

// Initialisation, certificates and the multi handle come first and the thread last, so a failing
// step returns before any loop runs; on failure Impl's destructor cleans up the multi handle.
std::expected<HttpClientHandle, CoreError> make_http_client(HttpSettings settings) {
  if (!curl_ready()) return std::unexpected(CoreError::network("libcurl could not be initialised"));
  auto impl = std::make_shared<HttpClient::Impl>();
  auto trusted = TrustedCertificates::load(settings.extra_ca_file);
  if (!trusted) return std::unexpected(trusted.error());
  impl->trusted = *std::move(trusted);
  impl->settings = std::move(settings);
  impl->multi = curl_multi_init();
  if (impl->multi == nullptr) {
    return std::unexpected(CoreError::network("the HTTP connection pool could not be created"));
  }
  // Caps how many idle connections the multi handle keeps for reuse.
  curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, impl->settings.max_idle_connections);
  try {
    impl->thread = std::thread([impl] { impl->run(); });
  } catch (const std::system_error& error) {
    return std::unexpected(
        CoreError::network(std::string("no thread for the HTTP client: ") + error.what()));
  }
  return std::make_shared<HttpClient>(std::move(impl));
}

}  // namespace mh::net
