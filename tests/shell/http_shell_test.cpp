/*
 * Runs the HTTP shell inside the test process and exercises it through real loopback sockets,
 * using Boost.Beast messages or raw bytes. The fixture builds the shell from a TestPage context
 * and hooks that count setup runs and pass commands to handle(), runs shell_->run() on a thread,
 * and reads the port and token from the announced line. Tests cover refusals by token, cookie,
 * Host and Origin; body, head and connection limits; command round trips; event streams; asset
 * folders; window operations; exit codes; and the window mode with single-use codes. calls_ lets
 * refusal tests show that no command ran, and stop() must join the loop before the shell or its
 * context goes away.
 */
#include "shell/http_shell.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// After the standard headers: Asio's headers in Boost 1.74 rely on <utility>.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "mh/install_settings_values.hpp"
#include "shell/shell_test_assets.hpp"
#include "temp_dir.hpp"

namespace mh::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using testing::TempDir;
using testing::TestPage;
using testing::write_file;

// The page's module script is kScript, whose sha256 source the fixture passes so the served policy
// can carry it.
constexpr std::string_view kIndex =
    "<!doctype html><title>t</title><script type=module "
    "src=/assets/app.js></script>";
constexpr std::string_view kScript = "console.log('page');";

// A default Reply, with status 0 and no body, stands for an answer that could not be read.
// header() is case-sensitive and uses the field names as the server spelled them.
struct Reply {
  unsigned status = 0;
  std::string body;
  std::map<std::string, std::string> headers;

  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
};

// What a test request carries beyond method and target.
struct Extra {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // False leaves the Host header out entirely.
  bool send_host = true;
  std::string host;  // replaces 127.0.0.1:PORT when set
};

// Keeps the unreserved characters and turns every other byte into % and two upper-case hex digits
// from its high and low nibble. For example, '/' (0x2F) gives %2F and ':' gives %3A; each byte of
// a multi-byte UTF-8 character is encoded on its own.
std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A socket whose reads give up after two seconds, so no test waits for ever.
tcp::socket connect(asio::io_context& io, unsigned short port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
#ifdef _WIN32
  const DWORD timeout = 2000;
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO,
             reinterpret_cast<const char*>(&timeout), sizeof timeout);
#else
  timeval timeout{2, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
#endif
  return socket;
}

// Sends `bytes` as they are and reads until the server ends the connection
// or two seconds pass.
std::string exchange_raw(asio::io_context& io, unsigned short port, std::string_view bytes) {
  tcp::socket socket = connect(io, port);
  asio::write(socket, asio::buffer(bytes));
  std::string seen;
  char chunk[4096];
  for (;;) {
    beast::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    if (ec) break;
    seen.append(chunk, n);
  }
  return seen;
}

// Whether the server ended the connection (rather than the two seconds passing).
bool ends(tcp::socket& socket) {
  char chunk[4096];
  for (;;) {
    beast::error_code ec;
    socket.read_some(asio::buffer(chunk), ec);
    if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
    if (ec) return false;
  }
}

class HttpShellTest : public ::testing::Test {
 protected:
  // page_ is declared before context_, so it is built first and context_ can take page_.context().
  HttpShellTest()
      : page_({{"/index.html", "text/html; charset=utf-8", std::string(kIndex)},
               {"/assets/app.js", "text/javascript", std::string(kScript)}},
              {testing::sha256_source(kScript)}),
        context_(page_.context()) {}

  // Joins the run thread and workers before members are destroyed, so no thread touches a
  // destroyed shell or fixture.
  ~HttpShellTest() override { stop(); }

  void start(HttpShellOptions options = {}) {
    // The shell leaves the test process's signals alone, and the announce callback fulfils the
    // promise that start waits on for up to five seconds.
    options.handle_signals = false;
    std::promise<std::string> announced;
    auto line = announced.get_future();
    options.announce = [&announced](std::string_view text) {
      announced.set_value(std::string(text));
    };
    // The first hook counts setup runs; the second routes every command to handle().
    platform::ShellHooks hooks{[this](platform::Shell&) { ++setup_runs_; },
                               [this](platform::Shell& shell, platform::CommandCall call) {
                                 return handle(shell, std::move(call));
                               }};
    auto shell = make_http_shell(context_, std::move(hooks), std::move(options));
    ASSERT_TRUE(shell) << shell.error();
    shell_ = std::move(*shell);
    // exit_code_ is atomic because the run thread writes it while the test thread reads it.
    loop_ = std::thread([this] { exit_code_ = shell_->run(); });
    ASSERT_EQ(line.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    line_ = line.get();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line_, match,
                                 std::regex(R"(serving http://127\.0\.0\.1:(\d+)/\?token=(\w+))")))
        << line_;
    port_ = static_cast<unsigned short>(std::stoi(match[1]));
    token_ = match[2];
  }

  // Ends the run and waits for it; the exit code it returned.
  int stop(int code = 0) {
    if (shell_ && loop_.joinable()) {
      shell_->request_exit(code);
      loop_.join();
    }
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    return exit_code_;
  }

  // Returning false for an unknown name leaves the answer to the shell, which sends "Command
  // <name> not found". seen_ is guarded because the hook and the test read and write it from
  // different threads.
  bool handle(platform::Shell& shell, platform::CommandCall call) {
    ++calls_;
    {
      std::lock_guard guard(lock_);
      seen_.push_back({call.name, call.args});
    }
    if (call.name == "echo") {
      call.answer(call.args);
    } else if (call.name == "fail") {
      call.answer(std::unexpected("it went wrong: \"quoted\""));
    } else if (call.name == "later") {
      // The answer callback moves into a worker that answers 50ms after the hook has returned.
      workers_.emplace_back([answer = std::move(call.answer)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answer(R"({"from":"worker"})");
      });
    } else if (call.name == "has_main") {
      call.answer(shell.has_window("main") ? "true" : "false");
    } else {
      return false;
    }
    return true;
  }

  // Uses a fresh io_context and connection for each request. Host defaults to the literal loopback
  // address and port, and a POST always gets Content-Length, even 0. The 64 MiB body limit lets
  // multi-megabyte assets through, and any read error returns an empty Reply.
  Reply request(http::verb method, const std::string& target, const Extra& extra = {}) {
    asio::io_context io;
    tcp::socket socket = connect(io, port_);
    http::request<http::string_body> req{method, target, 11};
    if (extra.send_host) {
      req.set(http::field::host, extra.host.empty() ? host() : extra.host);
    }
    for (const auto& [name, value] : extra.headers) req.set(name, value);
    req.body() = extra.body;
    if (method == http::verb::post || !extra.body.empty()) req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    beast::error_code ec;
    http::read(socket, buffer, parser, ec);
    if (ec) return {};
    Reply reply;
    reply.status = parser.get().result_int();
    reply.body = parser.get().body();
    for (const auto& field : parser.get()) {
      reply.headers[std::string(field.name_string())] = std::string(field.value());
    }
    return reply;
  }

  Reply post(std::string target, std::string body = "", bool with_token = true) {
    Extra extra;
    extra.body = std::move(body);
    if (with_token) extra.headers.push_back({"X-MH-Token", token_});
    return request(http::verb::post, std::move(target), std::move(extra));
  }

  // The cookie name carries the port, as in mh_token_41234=<token>, so the cookie for one port
  // does not match a server on another.
  std::string cookie() { return "mh_token_" + std::to_string(port_) + "=" + token_; }

  Reply get_with_cookie(std::string target) {
    return request(http::verb::get, std::move(target), Extra{{{"Cookie", cookie()}}});
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }

  TestPage page_;
  app::AppContext context_;
  std::unique_ptr<platform::Shell> shell_;
  std::thread loop_;
  std::vector<std::thread> workers_;
  // Stays -1 until run() returns.
  std::atomic<int> exit_code_{-1};
  std::atomic<int> setup_runs_{0};
  std::atomic<int> calls_{0};
  std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> seen_;
  std::string line_;
  std::string token_;
  unsigned short port_ = 0;
};

// --- the announced address -------------------------------------------------

TEST_F(HttpShellTest, AnnouncesOneLineWithTheLoopbackAddressAndA256BitToken) {
  start();
  // 64 hex digits carry 256 bits.
  EXPECT_TRUE(std::regex_match(
      line_, std::regex(R"(serving http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64})")))
      << line_;
  EXPECT_NE(port_, 0);
}

TEST_F(HttpShellTest, DrawsAFreshTokenForEveryRun) {
  start();
  const std::string first = token_;
  stop();
  // start() assigns loop_ again, and the thread joined by stop() is set to an empty one first.
  loop_ = {};
  start();
  EXPECT_NE(token_, first);
}

TEST_F(HttpShellTest, RunsTheSetupHookOnceBeforeServing) {
  start();
  EXPECT_EQ(post("/ipc/echo", "{}").status, 200u);
  EXPECT_EQ(setup_runs_, 1);
}

// --- refusals ----------------------------------------------------------------

TEST_F(HttpShellTest, RefusesCallsWithoutTheRightTokenHostOrOriginAndRunsNothing) {
  start();
  struct Case {
    const char* name;
    Extra extra;
  };
  const std::string wrong_token(token_.size(), '0');
  const std::string other_port = "127.0.0.1:" + std::to_string(port_ + 1);
  std::vector<Case> cases = {
      {"no token", Extra{{}, "{}"}},
      {"wrong token", Extra{{{"X-MH-Token", wrong_token}}, "{}"}},
      {"token prefix", Extra{{{"X-MH-Token", token_.substr(0, 32)}}, "{}"}},
      {"wrong cookie",
       Extra{{{"Cookie", "mh_token_" + std::to_string(port_) + "=" + wrong_token}}, "{}"}},
      {"host by name",
       Extra{{{"X-MH-Token", token_}}, "{}", true, "localhost:" + std::to_string(port_)}},
      {"host on another port", Extra{{{"X-MH-Token", token_}}, "{}", true, other_port}},
      {"foreign host", Extra{{{"X-MH-Token", token_}}, "{}", true, "evil.example"}},
      {"no host", Extra{{{"X-MH-Token", token_}}, "{}", false}},
      {"foreign origin", Extra{{{"X-MH-Token", token_}, {"Origin", "http://evil.example"}}, "{}"}},
      {"origin by name",
       Extra{{{"X-MH-Token", token_}, {"Origin", "http://localhost:" + std::to_string(port_)}},
             "{}"}},
      {"opaque origin", Extra{{{"X-MH-Token", token_}, {"Origin", "null"}}, "{}"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = request(http::verb::post, "/ipc/echo", c.extra);
    // Refusals carry no Access-Control-Allow-Origin header.
    EXPECT_EQ(reply.status, 403u);
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "");
  }
  EXPECT_EQ(calls_, 0);
}

TEST_F(HttpShellTest, TwoHostOrTwoOriginHeadersAreAnswered400AndRunNothing) {
  start();
  // Raw bytes are needed because Beast's set() would replace a repeated header instead of sending
  // it twice. Even the same value twice gets 400, and Connection: close lets exchange_raw end when
  // the server closes.
  const std::string good_host = "Host: " + host() + "\r\n";
  const std::string bad_host = "Host: evil.example\r\n";
  const std::string good_origin = "Origin: " + origin() + "\r\n";
  const std::string bad_origin = "Origin: http://evil.example\r\n";
  struct Case {
    const char* name;
    std::string headers;
  };
  const Case cases[] = {
      {"good host first", good_host + bad_host},
      {"bad host first", bad_host + good_host},
      {"the same host twice", good_host + good_host},
      {"good origin first", good_host + good_origin + bad_origin},
      {"bad origin first", good_host + bad_origin + good_origin},
      {"the same origin twice", good_host + good_origin + good_origin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    const std::string answer =
        exchange_raw(io, port_,
                     "POST /ipc/echo HTTP/1.1\r\n" + c.headers + "X-MH-Token: " + token_ +
                         "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
  }
  EXPECT_EQ(calls_, 0);
}

TEST_F(HttpShellTest, AcceptsItsOwnOrigin) {
  start();
  // The body comes back wrapped as {"ok":<body>}.
  Reply reply = request(http::verb::post, "/ipc/echo",
                        Extra{{{"X-MH-Token", token_}, {"Origin", origin()}}, R"({"a":1})"});
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"ok":{"a":1}})");
}

TEST_F(HttpShellTest, SendsNoCorsHeaders) {
  start();
  // A preflight gets neither a 200 nor any CORS header.
  Reply reply = request(http::verb::options, "/ipc/echo",
                        Extra{{{"Origin", origin()}, {"Access-Control-Request-Method", "POST"}}});
  EXPECT_NE(reply.status, 200u);
  EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "");
}

TEST_F(HttpShellTest, AnswersAnOversizedBody413WithoutCallingTheHandler) {
  start();
  asio::io_context io;
  tcp::socket socket = connect(io, port_);
  // Only the head is sent, declaring 1 MiB + 1 bytes, so the 413 is decided from Content-Length
  // alone, before any body arrives.
  const std::string head = "POST /ipc/echo HTTP/1.1\r\nHost: " + host() +
                           "\r\nX-MH-Token: " + token_ +
                           "\r\nContent-Length: " + std::to_string((1 << 20) + 1) + "\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  EXPECT_EQ(response.result_int(), 413u);
  EXPECT_EQ(calls_, 0);
}

TEST_F(HttpShellTest, TakesABodyUpToTheCap) {
  HttpShellOptions options;
  options.body_limit = 4096;
  start(options);
  // With a cap of 4096, a body of 4002 bytes passes and one of 5002 is refused, so the handler
  // runs exactly once.
  const std::string body = "\"" + std::string(4000, 'x') + "\"";
  EXPECT_EQ(post("/ipc/echo", body).status, 200u);
  EXPECT_EQ(post("/ipc/echo", "\"" + std::string(5000, 'x') + "\"").status, 413u);
  EXPECT_EQ(calls_, 1);
}

TEST_F(HttpShellTest, AMalformedRequestRunsNothingAndEndsTheConnection) {
  start();
  // The cases are a line that is no request line, a Content-Length that is not a number, and an
  // HTTP version the server does not take.
  for (const char* bytes :
       {"GARBAGE\r\n\r\n", "POST /ipc/echo HTTP/1.1\r\nContent-Length: x\r\n\r\n",
        "POST /ipc/echo HTTP/9.9\r\n\r\n"}) {
    SCOPED_TRACE(bytes);
    asio::io_context io;
    tcp::socket socket = connect(io, port_);
    asio::write(socket, asio::buffer(std::string_view(bytes)));
    EXPECT_TRUE(ends(socket));
  }
  EXPECT_EQ(calls_, 0);
}

// --- connections ---------------------------------------------------------------

TEST_F(HttpShellTest, AConnectionThatSendsNoHeadIsClosedAtTheHeadDeadline) {
  HttpShellOptions options;
  // Both a socket that sends nothing and one that stops mid-head must be closed. Finishing under
  // 1900ms keeps the closes separate from the fixture's two-second read time-out.
  options.head_deadline = std::chrono::milliseconds(200);
  start(options);
  asio::io_context io;
  tcp::socket silent = connect(io, port_);
  tcp::socket partial = connect(io, port_);
  asio::write(partial, asio::buffer(std::string_view("POST /ipc/echo HTTP/1.1\r\nHost: ")));
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(ends(silent));
  EXPECT_TRUE(ends(partial));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(1900));
  EXPECT_EQ(calls_, 0);
}

TEST_F(HttpShellTest, AFloodOfSilentConnectionsLeavesCallsWithTheTokenAnswered) {
  HttpShellOptions options;
  // With room for only 32 connections, 300 silent sockets are opened, plus one more in each round.
  options.connection_limit = 32;
  start(options);
  asio::io_context io;
  // A connection that showed the token before the flood keeps its place.
  tcp::socket page = connect(io, port_);
  beast::flat_buffer buffer;
  // The buffer is shared across calls on the page socket, because bytes read past one response
  // belong to the next.
  auto call_on_page = [&] {
    http::request<http::string_body> req{http::verb::post, "/ipc/echo", 11};
    req.set(http::field::host, host());
    req.set("X-MH-Token", token_);
    req.body() = "7";
    req.prepare_payload();
    beast::error_code ec;
    http::write(page, req, ec);
    http::response<http::string_body> response;
    if (!ec) http::read(page, buffer, response, ec);
    return ec ? std::string() : response.body();
  };
  ASSERT_EQ(call_on_page(), R"({"ok":7})");
  std::vector<tcp::socket> flood;
  flood.reserve(310);
  for (int i = 0; i < 300; ++i) flood.push_back(connect(io, port_));
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(post("/ipc/echo", "1").body, R"({"ok":1})");
    EXPECT_EQ(call_on_page(), R"({"ok":7})");
    flood.push_back(connect(io, port_));
  }
  // The oldest silent ones gave way.
  EXPECT_TRUE(ends(flood.front()));
}

TEST_F(HttpShellTest, AnswersPipelinedRequestsInOrder) {
  start();
  std::string bytes;
  // Three requests go out in one write with bodies 0, 1 and 2. The shared buffer lets each
  // response be parsed in turn, and the order of the bodies shows the order of the answers.
  for (int i = 0; i < 3; ++i) {
    bytes += "POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\nX-MH-Token: " + token_ +
             "\r\nContent-Length: 1\r\n\r\n" + std::to_string(i);
  }
  asio::io_context io;
  tcp::socket socket = connect(io, port_);
  asio::write(socket, asio::buffer(bytes));
  beast::flat_buffer buffer;
  for (int i = 0; i < 3; ++i) {
    http::response<http::string_body> response;
    beast::error_code ec;
    http::read(socket, buffer, response, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(response.body(), "{\"ok\":" + std::to_string(i) + "}");
  }
}

TEST_F(HttpShellTest, HandsAChunkedBodyWhole) {
  start();
  asio::io_context io;
  // Chunks of 4 and 3 bytes join into {"a":1} before the handler sees them.
  const std::string answer =
      exchange_raw(io, port_,
                   "POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\nX-MH-Token: " + token_ +
                       "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                       "4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n");
  EXPECT_NE(answer.find(R"({"ok":{"a":1}})"), std::string::npos) << answer;
}

TEST_F(HttpShellTest, AnswersFiveHundredConnectionsAtOnce) {
  start();
  asio::io_context io;
  std::vector<tcp::socket> sockets;
  sockets.reserve(500);
  // All 500 connections are open and written before any is read, so the server must hold them at
  // once.
  for (int i = 0; i < 500; ++i) sockets.push_back(connect(io, port_));
  const std::string request = "POST /ipc/echo HTTP/1.1\r\nHost: " + host() +
                              "\r\nX-MH-Token: " + token_ + "\r\nContent-Length: 1\r\n\r\n5";
  for (auto& socket : sockets) asio::write(socket, asio::buffer(request));
  int answered = 0;
  for (auto& socket : sockets) {
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    beast::error_code ec;
    http::read(socket, buffer, response, ec);
    if (!ec && response.body() == R"({"ok":5})") ++answered;
  }
  EXPECT_EQ(answered, 500);
}

// --- command round trips ---------------------------------------------------

TEST_F(HttpShellTest, HandsTheBodyUnchangedAndAnswersOk) {
  start();
  // Odd spacing, a decimal and a non-ASCII name check that the body reaches the handler byte for
  // byte and comes back inside {"ok":...} unchanged.
  const std::string body = R"({ "name" : "Ünal",  "n": [1, 2.50] })";
  Reply reply = post("/ipc/echo", body);
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(reply.body, "{\"ok\":" + body + "}");
  std::lock_guard guard(lock_);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].first, "echo");
  EXPECT_EQ(seen_[0].second, body);
}

// An empty body reaches the handler as {}.
TEST_F(HttpShellTest, HandsAnEmptyBodyAsAnEmptyObject) {
  start();
  EXPECT_EQ(post("/ipc/echo").body, R"({"ok":{}})");
}

TEST_F(HttpShellTest, AnswersAnErrorTextAsError) {
  start();
  Reply reply = post("/ipc/fail", "{}");
  EXPECT_EQ(reply.status, 200u);
  // The quotes in the error text come back escaped inside a JSON string.
  EXPECT_EQ(reply.body, R"({"error":"it went wrong: \"quoted\""})");
}

TEST_F(HttpShellTest, DeliversAnAnswerGivenLaterOnAnotherThread) {
  start();
  Reply reply = post("/ipc/later", "{}");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"ok":{"from":"worker"}})");
}

TEST_F(HttpShellTest, AnswersAnUnhandledNameWithCommandNotFound) {
  start();
  Reply reply = post("/ipc/no_such_command", "{}");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"error":"Command no_such_command not found"})");
}

TEST_F(HttpShellTest, DecodesAPercentEncodedCommandName) {
  start();
  // %65 is the percent form of 'e', so the call reaches echo.
  EXPECT_EQ(post("/ipc/%65cho", "[]").body, R"({"ok":[]})");
}

TEST_F(HttpShellTest, KeepsAConnectionForSeveralCalls) {
  start();
  asio::io_context io;
  tcp::socket socket = connect(io, port_);
  beast::flat_buffer buffer;
  // Three calls on one socket, with the buffer kept across reads.
  for (int i = 0; i < 3; ++i) {
    http::request<http::string_body> req{http::verb::post, "/ipc/echo", 11};
    req.set(http::field::host, host());
    req.set("X-MH-Token", token_);
    req.body() = std::to_string(i);
    req.prepare_payload();
    http::write(socket, req);
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    EXPECT_EQ(response.body(), "{\"ok\":" + std::to_string(i) + "}");
  }
}

// --- the page and its cookie ---------------------------------------------------

TEST_F(HttpShellTest, OpeningThePageWithTheTokenSetsAStrictHttpOnlyCookie) {
  start();
  Reply reply = request(http::verb::get, "/?token=" + token_);
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, kIndex);
  EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
  const std::string cookie = reply.header("Set-Cookie");
  // The cookie carries the port-specific name and is HttpOnly, SameSite=Strict, with Path=/.
  EXPECT_EQ(cookie, this->cookie() + "; HttpOnly; SameSite=Strict; Path=/");
}

TEST_F(HttpShellTest, ServesThePageUnderThePolicyCompletedWithTheScriptHash) {
  start();
  Reply reply = request(http::verb::get, "/?token=" + token_);
  // The expected policy is the configured one completed with the assets' script hashes, and it
  // must name kScript's hash under script-src.
  const std::string expected =
      context_.config.csp.with_script_hashes(context_.assets.script_hashes());
  EXPECT_EQ(reply.header("Content-Security-Policy"), expected);
  EXPECT_NE(expected.find("script-src " + testing::sha256_source(kScript)), std::string::npos);
}

// Without the cookie both a file and the page are refused. With it, the page comes back as kIndex
// and an unknown file gets 404.
TEST_F(HttpShellTest, ServesEmbeddedFilesWithTheCookieOnly) {
  start();
  Reply with = get_with_cookie("/assets/app.js");
  EXPECT_EQ(with.status, 200u);
  EXPECT_EQ(with.body, kScript);
  EXPECT_EQ(with.header("Content-Type"), "text/javascript");
  EXPECT_EQ(request(http::verb::get, "/assets/app.js").status, 403u);
  EXPECT_EQ(request(http::verb::get, "/").status, 403u);
  EXPECT_EQ(get_with_cookie("/").body, kIndex);
  EXPECT_EQ(get_with_cookie("/assets/none.js").status, 404u);
}

TEST_F(HttpShellTest, RefusesThePageForAWrongTokenInTheAddress) {
  start();
  // A wrong token of the right length gets 403 and sets no cookie.
  Reply reply = request(http::verb::get, "/?token=" + std::string(64, 'a'));
  EXPECT_EQ(reply.status, 403u);
  EXPECT_EQ(reply.header("Set-Cookie"), "");
}

TEST_F(HttpShellTest, TheCookieAuthorizesCalls) {
  start();
  // The shell's cookie must be found among other cookies in the same header.
  Reply reply =
      request(http::verb::post, "/ipc/echo", Extra{{{"Cookie", "a=b; " + cookie()}}, "1"});
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"ok":1})");
}

TEST_F(HttpShellTest, TheWindowMainExistsOnceThePageWasOpened) {
  start();
  // The main window exists only after the page was opened with the token, and has_main reports
  // this the same way through a command.
  EXPECT_EQ(post("/ipc/has_main").body, R"({"ok":false})");
  EXPECT_FALSE(shell_->has_window("main"));
  request(http::verb::get, "/?token=" + token_);
  EXPECT_EQ(post("/ipc/has_main").body, R"({"ok":true})");
  EXPECT_TRUE(shell_->has_window("main"));
  EXPECT_FALSE(shell_->has_window("other"));
}

// --- events --------------------------------------------------------------------

// Reads from an event stream until `want` has arrived or two seconds passed.
std::string read_until(tcp::socket& socket, std::string& seen, std::string_view want) {
  char chunk[1024];
  while (seen.find(want) == std::string::npos) {
    beast::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    if (ec) break;
    seen.append(chunk, n);
  }
  return seen;
}

// Returns the socket even if the ": connected" opening never came; callers see this in `seen`.
tcp::socket subscribe(asio::io_context& io, unsigned short port, const std::string& host,
                      const std::string& token, std::string& seen) {
  tcp::socket socket = connect(io, port);
  const std::string head = "GET /events HTTP/1.1\r\nHost: " + host + "\r\nX-MH-Token: " + token +
                           "\r\nAccept: text/event-stream\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  read_until(socket, seen, ": connected\n\n");
  return socket;
}

TEST_F(HttpShellTest, StreamsAnEmittedEventToEverySubscriber) {
  start();
  asio::io_context io;
  std::string first_seen, second_seen;
  tcp::socket first = subscribe(io, port_, host(), token_, first_seen);
  tcp::socket second = subscribe(io, port_, host(), token_, second_seen);
  EXPECT_NE(first_seen.find("Content-Type: text/event-stream"), std::string::npos);
  // Emitting from another thread shows that emit may be called off the run thread. Each event
  // arrives as "event: <name>\ndata: <payload>\n\n" with non-ASCII text unchanged.
  std::thread emitter(
      [this] { shell_->emit("mh://progress", R"({"message":"İndiriliyor","progress":0.5})"); });
  emitter.join();
  const std::string frame =
      "event: mh://progress\ndata: {\"message\":\"İndiriliyor\",\"progress\":0.5}\n\n";
  EXPECT_NE(read_until(first, first_seen, frame).find(frame), std::string::npos);
  EXPECT_NE(read_until(second, second_seen, frame).find(frame), std::string::npos);
}

// Reads until `want` arrived, the stream ended or `limit` passed, whichever
// comes first; what arrived.
std::string read_within(tcp::socket& socket, std::string& seen, std::string_view want,
                        std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[65536];
  while (seen.find(want) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
#ifdef _WIN32
    WSAPOLLFD watched{socket.native_handle(), POLLRDNORM, 0};
    if (::WSAPoll(&watched, 1, static_cast<int>(left.count())) <= 0) break;
    // Readable: the read does not wait.
    const int n = ::recv(socket.native_handle(), chunk, sizeof chunk, 0);
#else
    pollfd watched{socket.native_handle(), POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(socket.native_handle(), chunk, sizeof chunk, MSG_DONTWAIT);
#endif
    if (n == 0) break;
    if (n > 0) seen.append(chunk, static_cast<std::size_t>(n));
  }
  return seen;
}

// Three events, the first two too large to leave in one write, then the end
// at once.
void emit_stages_then_exit(platform::Shell& shell, int code, std::size_t pad = 1 << 20) {
  // The two padded events are followed by a small one and then request_exit, so an exit requested
  // while output is still queued can be observed.
  const std::string padding(pad, 'x');
  for (const char* stage : {"indiriliyor", "kuruluyor"}) {
    shell.emit("mh://update-progress",
               std::string(R"({"pad":")") + padding + R"(","stage":")" + stage + R"("})");
  }
  shell.emit("mh://update-progress", R"({"stage":"yeniden-basliyor"})");
  shell.request_exit(code);
}

TEST_F(HttpShellTest, EventsEmittedBeforeTheEndReachTheSubscriberBeforeTheRunEnds) {
  start();
  asio::io_context io;
  std::string seen;
  tcp::socket events = subscribe(io, port_, host(), token_, seen);
  const std::string last =
      "event: mh://update-progress\ndata: {\"stage\":\"yeniden-basliyor\"}\n\n";
  // The reader runs while the emits and the end happen, so it keeps draining the large events.
  std::thread reader([&] { read_within(events, seen, last, std::chrono::seconds(20)); });
  std::thread([this] { emit_stages_then_exit(*shell_, 3); }).join();
  loop_.join();
  reader.join();
  // Joining loop_ here leaves stop() nothing to join, and the run's code, 3, is what the test
  // checks.
  EXPECT_EQ(exit_code_, 3);
  // Everything arrived, in order, the restart's stage last.
  ASSERT_TRUE(seen.ends_with(last)) << seen.size() << " bytes seen";
  const std::size_t downloading = seen.find(R"("stage":"indiriliyor")");
  const std::size_t installing = seen.find(R"("stage":"kuruluyor")");
  EXPECT_NE(downloading, std::string::npos);
  EXPECT_LT(downloading, installing);
  EXPECT_LT(installing, seen.find(last));
}

TEST_F(HttpShellTest, ASubscriberThatStopsReadingHoldsTheEndOnlyUntilTheDeadline) {
  HttpShellOptions options;
  // The 64 MiB queue cap is far above the two 16 MiB events, so the queue never drops this
  // subscriber. Only the 200ms close deadline can let the run end while it never reads.
  options.close_deadline = std::chrono::milliseconds(200);
  // Room for far more than the sockets between the two ends hold.
  options.event_queue_cap = std::size_t{64} << 20;
  start(options);
  asio::io_context io;
  std::string seen;
  // Subscribed, then never read again.
  tcp::socket events = subscribe(io, port_, host(), token_, seen);
  std::thread([this] { emit_stages_then_exit(*shell_, 4, std::size_t{16} << 20); }).join();
  loop_.join();
  EXPECT_EQ(exit_code_, 4);
}

TEST_F(HttpShellTest, KeepsStreamingAfterASubscriberLeft) {
  start();
  asio::io_context io;
  std::string gone_seen, stays_seen;
  { tcp::socket gone = subscribe(io, port_, host(), token_, gone_seen); }
  tcp::socket stays = subscribe(io, port_, host(), token_, stays_seen);
  // An empty payload is sent as data: null, so both emits produce the same frame and two in a row
  // are expected.
  shell_->emit("mh://game-closed", "");
  shell_->emit("mh://game-closed", "null");
  const std::string frame = "event: mh://game-closed\ndata: null\n\n";
  const std::string seen = read_until(stays, stays_seen, frame + frame);
  EXPECT_NE(seen.find(frame + frame), std::string::npos);
}

TEST_F(HttpShellTest, StreamsAnEventToTwoThousandSubscribers) {
  start();
  asio::io_context io;
  std::vector<tcp::socket> subscribers;
  std::vector<std::string> seen(2000);
  subscribers.reserve(seen.size());
  // Each subscribe waits for its opening, so all 2000 are registered before the single emit.
  for (std::string& text : seen) subscribers.push_back(subscribe(io, port_, host(), token_, text));
  shell_->emit("mh://game-closed", "null");
  const std::string frame = "event: mh://game-closed\ndata: null\n\n";
  int reached = 0;
  for (std::size_t i = 0; i < subscribers.size(); ++i) {
    if (read_until(subscribers[i], seen[i], frame).find(frame) != std::string::npos) ++reached;
  }
  EXPECT_EQ(reached, 2000);
}

TEST_F(HttpShellTest, ASubscriberThatFallsBehindIsDroppedWhileOthersKeepUp) {
  HttpShellOptions options;
  options.event_queue_cap = std::size_t{256} * 1024;
  start(options);
  asio::io_context io;
  std::string stalled_seen, reading_seen;
  tcp::socket stalled = subscribe(io, port_, host(), token_, stalled_seen);
  // The stalled subscriber's 4 KiB receive buffer is set after it subscribed, and it never reads
  // again.
  stalled.set_option(asio::socket_base::receive_buffer_size(4096));
  tcp::socket reading = subscribe(io, port_, host(), token_, reading_seen);
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> read_bytes{0};
  std::string tail;
  // The reader keeps only the last 1024 bytes and stops at end-of-stream or once "event: last"
  // shows; time-outs just loop.
  std::thread reader([&] {
    char chunk[65536];
    while (!stop) {
      beast::error_code ec;
      const std::size_t n = reading.read_some(asio::buffer(chunk), ec);
      if (ec == asio::error::eof) break;
      if (ec) continue;
      read_bytes += n;
      tail.append(chunk, n);
      if (tail.size() > 1024) tail.erase(0, tail.size() - 1024);
      if (tail.find("event: last") != std::string::npos) break;
    }
  });
  const std::string payload = "\"" + std::string(std::size_t{4} * 1024, 'x') + "\"";
  // The frame is 19 bytes of framing plus the payload: 19 + 4098 = 4117 bytes, which over 4000
  // emits gives about 16.5 MB.
  const std::size_t frame_size = std::string("event: big\ndata: \n\n").size() + payload.size();
  // Far more than the stalled one's buffers and cap hold together, paced by the
  // one that reads so that it is never the one behind, however slow the machine.
  std::size_t emitted = 0;
  for (int i = 0; i < 4000; ++i) {
    shell_->emit("big", payload);
    emitted += frame_size;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each emit waits, for up to 10 seconds, until the reader is within a quarter of the cap
    // (65536 bytes) of what was emitted.
    while (emitted > read_bytes + options.event_queue_cap / 4 &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  shell_->emit("last", "1");
  reader.join();
  // stop is set only after the reader has already ended through end-of-stream or the last event.
  stop = true;
  EXPECT_NE(tail.find("event: last\ndata: 1\n\n"), std::string::npos);
  EXPECT_TRUE(ends(stalled));
}

TEST_F(HttpShellTest, RefusesTheEventStreamWithoutTheToken) {
  start();
  EXPECT_EQ(request(http::verb::get, "/events").status, 403u);
}

#if MH_DEV_OVERRIDES
TEST_F(HttpShellTest, DevelopmentBuildsEmitAnEventOnRequest) {
  start();
  asio::io_context io;
  std::string seen;
  tcp::socket stream = subscribe(io, port_, host(), token_, seen);
  EXPECT_EQ(post("/dev/emit/mh%3A%2F%2Fprogress", R"({"progress":1})").body, R"({"ok":null})");
  const std::string frame = "event: mh://progress\ndata: {\"progress\":1}\n\n";
  EXPECT_NE(read_until(stream, seen, frame).find(frame), std::string::npos);
  EXPECT_EQ(post("/dev/emit/x", "{}", false).status, 403u);
}

TEST_F(HttpShellTest, DevelopmentBuildsReportTheWindowStateThePageLeft) {
  start();
  request(http::verb::get, "/?token=" + token_);
  auto state = [this] {
    return request(http::verb::get, "/dev/window", Extra{{{"X-MH-Token", token_}}}).body;
  };
  // After the page opens, the window is opened, visible and focused. Minimize clears focus, and
  // hide clears visibility while the window stays minimized.
  EXPECT_EQ(state(), R"({"ok":{"opened":true,"visible":true,"minimized":false,"focused":true}})");
  post("/shell/window/minimize");
  EXPECT_EQ(state(), R"({"ok":{"opened":true,"visible":true,"minimized":true,"focused":false}})");
  post("/shell/window/hide");
  EXPECT_EQ(state(), R"({"ok":{"opened":true,"visible":false,"minimized":true,"focused":false}})");
  EXPECT_EQ(request(http::verb::get, "/dev/window").status, 403u);
}
#endif

// --- the asset protocol ----------------------------------------------------------

class HttpShellAssetTest : public HttpShellTest {
 protected:
  HttpShellAssetTest() {
    // The files are made before SetUp starts the shell. The link sits in the allowed folder but
    // points into private/, and the error_code overload keeps a failed link from throwing.
    fs::create_directories(dir_ / "shots");
    fs::create_directories(dir_ / "private");
    write_file(dir_ / "shots/a.png", std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
    write_file(dir_ / "private/secret.txt", "secret");
    // Wine makes no link here; the test that needs it stands aside then.
    std::error_code no_link;
    fs::create_symlink(dir_ / "private/secret.txt", dir_ / "shots/link.png", no_link);
  }

  void SetUp() override {
    start();
    // The folder must be allowed after start(), since the shell only exists from then on.
    ASSERT_TRUE(shell_->allow_asset_folder(dir_ / "shots"));
  }

  Reply asset(const fs::path& path) { return get_with_cookie("/asset/" + encoded(path)); }

  // The page's form of a path: its UTF-8 text, percent-encoded.
  static std::string encoded(const fs::path& path) {
    // u8string gives the path's UTF-8 bytes on every platform, so "/tmp/x" becomes %2Ftmp%2Fx.
    const std::u8string text = path.u8string();
    return encode_component(std::string(text.begin(), text.end()));
  }

  TempDir dir_;
};

TEST_F(HttpShellAssetTest, ServesAFileInsideAnAllowedFolder) {
  Reply reply = asset(dir_ / "shots/a.png");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
  EXPECT_EQ(reply.header("Content-Type"), "image/png");
}

TEST_F(HttpShellAssetTest, ServesAFileOfManyChunksEqualToItsSource) {
  // 3 MiB + 12345 bytes of the top byte of a fixed-seed generator, so a missing, repeated or
  // misplaced chunk changes the body.
  std::string bytes(3 * 1024 * 1024 + 12345, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  write_file(dir_ / "shots/big.png", bytes);
  Reply reply = asset(dir_ / "shots/big.png");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(bytes.size()));
  EXPECT_TRUE(reply.body == bytes);
  // The connection carries on after the file.
  EXPECT_EQ(asset(dir_ / "shots/a.png").status, 200u);
}

TEST_F(HttpShellAssetTest, KeepsAnsweringCallsWhileADownloadStalls) {
  // A 32 MiB file is requested on a socket that never reads, and after 200ms five calls must still
  // be answered.
  write_file(dir_ / "shots/big.png", std::string(std::size_t{32} << 20, 'p'));
  asio::io_context io;
  tcp::socket stalled = connect(io, port_);
  const std::string head = "GET /asset/" + encoded(dir_ / "shots/big.png") +
                           " HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + cookie() + "\r\n\r\n";
  asio::write(stalled, asio::buffer(head));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(post("/ipc/echo", "2").body, R"({"ok":2})");
}

TEST_F(HttpShellAssetTest, RefusesFilesOutsideTheAllowedFolders) {
  // Refused cases: a file outside, a ".." path that leads outside through the allowed folder, and
  // an absolute system path.
  EXPECT_EQ(asset(dir_ / "private/secret.txt").status, 403u);
  EXPECT_EQ(asset(dir_ / "shots/../private/secret.txt").status, 403u);
  EXPECT_EQ(asset("/etc/passwd").status, 403u);
}

TEST_F(HttpShellAssetTest, RefusesALinkInsidePointingOutside) {
  // Skipped when the link could not be made; otherwise it gets 403, and none of the target's text
  // may leak.
  if (!fs::is_symlink(dir_ / "shots/link.png")) GTEST_SKIP() << "no link could be made here";
  Reply reply = asset(dir_ / "shots/link.png");
  EXPECT_EQ(reply.status, 403u);
  EXPECT_EQ(reply.body.find("secret"), std::string::npos);
}

TEST_F(HttpShellAssetTest, AnswersAMissingFileInside404) {
  EXPECT_EQ(asset(dir_ / "shots/none.png").status, 404u);
}

TEST_F(HttpShellAssetTest, RefusesCookieRequestsThatAnotherSiteStarted) {
  const std::string target = "/asset/" + encoded(dir_ / "shots/a.png");
  // Even with the right cookie, same-site and cross-site requests get 403; same-origin passes, and
  // so does "none", which marks a request the user typed or opened directly.
  const std::pair<const char*, unsigned> cases[] = {
      {"same-site", 403u}, {"cross-site", 403u}, {"same-origin", 200u}, {"none", 200u}};
  for (const auto& [site, status] : cases) {
    SCOPED_TRACE(site);
    Extra extra{{{"Cookie", cookie()}, {"Sec-Fetch-Site", site}}};
    EXPECT_EQ(request(http::verb::get, target, extra).status, status);
  }
}

TEST_F(HttpShellAssetTest, RefusesFilesWithoutTheCookie) {
  Reply reply = request(http::verb::get, "/asset/" + encoded(dir_ / "shots/a.png"));
  EXPECT_EQ(reply.status, 403u);
}

// --- window operations --------------------------------------------------------

TEST_F(HttpShellTest, RefusesAWindowOperationTheCapabilitiesLack) {
  start();
  request(http::verb::get, "/?token=" + token_);
  // Each operation outside the granted capabilities gets 403 with "not allowed" in the body.
  for (const char* op : {"set_size", "maximize", "set_title", "unminimize"}) {
    SCOPED_TRACE(op);
    Reply reply = post(std::string("/shell/window/") + op);
    EXPECT_EQ(reply.status, 403u);
    EXPECT_NE(reply.body.find("not allowed"), std::string::npos) << reply.body;
  }
}

TEST_F(HttpShellTest, PerformsAnAllowedWindowOperation) {
  start();
  request(http::verb::get, "/?token=" + token_);
  for (const char* op : {"minimize", "show", "set_focus", "hide", "start_dragging"}) {
    SCOPED_TRACE(op);
    Reply reply = post(std::string("/shell/window/") + op);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, R"({"ok":null})");
  }
}

TEST_F(HttpShellTest, BackEndWindowOperationsNeedThePageOpen) {
  start();
  // window_op("main") fails until the page is opened, and any other label always fails.
  EXPECT_FALSE(shell_->window_op("main", platform::WindowOp::Show));
  request(http::verb::get, "/?token=" + token_);
  EXPECT_TRUE(shell_->window_op("main", platform::WindowOp::Show));
  EXPECT_FALSE(shell_->window_op("other", platform::WindowOp::Show));
}

TEST_F(HttpShellTest, CloseFromThePageEndsTheRunWithZero) {
  start();
  request(http::verb::get, "/?token=" + token_);
  Reply reply = post("/shell/window/close");
  EXPECT_EQ(reply.status, 200u);
  // The close answers 200 and then ends the run by itself, with no request_exit.
  loop_.join();
  EXPECT_EQ(exit_code_, 0);
}

TEST_F(HttpShellTest, RequestedExitCodeIsWhatRunReturns) {
  start();
  // request_exit from another thread makes run() return that code.
  std::thread([this] { shell_->request_exit(7); }).join();
  loop_.join();
  EXPECT_EQ(exit_code_, 7);
}

// --- the browser's window -------------------------------------------------------

// The shell as the Windows build runs it: the page opened in a browser's window
// by an address with a single-use code.
class HttpShellWindowTest : public HttpShellTest {
 protected:
  void SetUp() override {
    // Sets up window mode without start(): announce only records that it was called, and
    // open_window collects each address under lock_ and wakes waiters. There is no setup hook and
    // no token_ here; tests take the token from the page's cookie.
    HttpShellOptions options;
    options.handle_signals = false;
    options.announce = [this](std::string_view) { announced_ = true; };
    options.open_window = [this](platform::Shell&, const std::string& url) {
      std::lock_guard guard(lock_);
      urls_.push_back(url);
      opened_.notify_all();
    };
    platform::ShellHooks hooks{{}, [this](platform::Shell& shell, platform::CommandCall call) {
                                 return handle(shell, std::move(call));
                               }};
    auto shell = make_http_shell(context_, std::move(hooks), std::move(options));
    ASSERT_TRUE(shell) << shell.error();
    shell_ = std::move(*shell);
    loop_ = std::thread([this] { exit_code_ = shell_->run(); });
    const std::string url = wait_for_url(0);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(url, match,
                                 std::regex(R"(http://127\.0\.0\.1:(\d+)/\?open=([0-9a-f]{64}))")))
        << url;
    port_ = static_cast<unsigned short>(std::stoi(match[1]));
  }

  // The address of the `index`th opening, waited for up to five seconds.
  std::string wait_for_url(std::size_t index) {
    // Returns an empty string when the index-th opening has not come within five seconds.
    std::unique_lock guard(lock_);
    opened_.wait_for(guard, std::chrono::seconds(5), [&] { return urls_.size() > index; });
    return urls_.size() > index ? urls_[index] : std::string();
  }
  std::size_t openings() {
    std::lock_guard guard(lock_);
    return urls_.size();
  }
  static std::string target_of(const std::string& url) { return url.substr(url.find("/?")); }

  std::condition_variable opened_;
  std::vector<std::string> urls_;
  std::atomic<bool> announced_{false};
};

TEST_F(HttpShellWindowTest, OpensThePageOnceWithACodeInPlaceOfTheToken) {
  // In window mode nothing is announced.
  EXPECT_FALSE(announced_);
  const std::string target = target_of(wait_for_url(0));
  Reply page = request(http::verb::get, target);
  ASSERT_EQ(page.status, 200u);
  std::smatch match;
  const std::string set_cookie = page.header("Set-Cookie");
  ASSERT_TRUE(std::regex_search(set_cookie, match, std::regex(R"(=([0-9a-f]{64});)")))
      << set_cookie;
  // The code is not the token, and the token the cookie carries authorizes calls.
  token_ = match[1];
  EXPECT_EQ(target.find(token_), std::string::npos);
  EXPECT_EQ(post("/ipc/echo", "3").body, R"({"ok":3})");
  // Spent: the same address opens nothing any more.
  EXPECT_EQ(request(http::verb::get, target).status, 403u);
}

TEST_F(HttpShellWindowTest, AWrongCodeOrAnotherFileOpensNothingAndSpendsNothing) {
  const std::string target = target_of(wait_for_url(0));
  EXPECT_EQ(request(http::verb::get, "/?open=" + std::string(64, 'a')).status, 403u);
  // target.substr(1) drops the leading '/', so the code rides on the script's path as a query.
  // Neither that, a wrong code, nor a call without a token may spend the real code, which then
  // still opens the page.
  EXPECT_EQ(request(http::verb::get, "/assets/app.js" + target.substr(1)).status, 403u);
  EXPECT_EQ(post("/ipc/echo", "1", false).status, 403u);
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(request(http::verb::get, target).status, 200u);
}

TEST_F(HttpShellWindowTest, ShowingTheWindowWithoutAListeningPageOpensItAgain) {
  Reply page = request(http::verb::get, target_of(wait_for_url(0)));
  ASSERT_EQ(page.status, 200u);
  std::smatch match;
  const std::string set_cookie = page.header("Set-Cookie");
  ASSERT_TRUE(std::regex_search(set_cookie, match, std::regex(R"(=([0-9a-f]{64});)")));
  token_ = match[1];
  {
    // A page listening to the events: showing the window opens nothing new.
    asio::io_context io;
    std::string seen;
    // While this subscriber is open, Show counts the page as present, so no second opening is
    // made.
    tcp::socket events = subscribe(io, port_, host(), token_, seen);
    EXPECT_TRUE(shell_->window_op("main", platform::WindowOp::Show));
    EXPECT_EQ(post("/ipc/echo", "1").status, 200u);
    EXPECT_EQ(openings(), 1u);
  }
  // The page is gone (its browser window closed): showing opens it again,
  // with a fresh code.
  // The server learns of the closed stream a moment later.
  for (int attempt = 0; attempt < 100 && openings() == 1; ++attempt) {
    EXPECT_TRUE(shell_->window_op("main", platform::WindowOp::Show));
    // The answer comes after the check the show queued.
    EXPECT_EQ(post("/ipc/echo", "1").status, 200u);
    if (openings() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string again = wait_for_url(1);
  ASSERT_FALSE(again.empty());
  // The second opening carries a different code, and that code opens the page.
  EXPECT_NE(target_of(again), target_of(wait_for_url(0)));
  EXPECT_EQ(request(http::verb::get, target_of(again)).status, 200u);
}

TEST(HttpShell, ListensOnLoopbackOnly) {
  TestPage page({{"/index.html", "text/html", "x"}}, {});
  app::AppContext context = page.context();
  std::string line;
  HttpShellOptions options;
  options.handle_signals = false;
  options.announce = [&](std::string_view text) { line = text; };
  auto shell = make_http_shell(context, {}, options);
  ASSERT_TRUE(shell);
  (*shell)->request_exit(0);
  EXPECT_EQ((*shell)->run(), 0);
  // The listening socket stays open until the shell is gone.
  std::smatch match;
  ASSERT_TRUE(std::regex_search(line, match, std::regex(R"(:(\d+)/)")));
  // The port answers on 127.0.0.1 and on no other address of this machine.
  const auto port = static_cast<unsigned short>(std::stoi(match[1]));
  asio::io_context io;
  tcp::socket loopback(io);
  beast::error_code ec;
  loopback.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  EXPECT_FALSE(ec) << ec.message();
  tcp::socket other(io);
  other.connect(tcp::endpoint(asio::ip::make_address("127.0.0.2"), port), ec);
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace mh::shell
