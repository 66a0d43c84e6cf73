/*
 * Starts a Node-based test world from a scenario file and drives it through its admin HTTP
 * endpoint. On Windows a host helper is asked to start and delete the world. Elsewhere node is
 * spawned with a stdin pipe, and its first stdout line is read as a JSON ready record. That record
 * (info_) supplies the peer base URLs, the CA file and the admin URL that the accessors and admin
 * calls read. closed_port hands out a loopback port that nothing listens on.
 */
#include "test_world.hpp"

#include <curl/curl.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "host_command.hpp"
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mh::testing {
namespace {

// The libcurl write callback appends each chunk to the std::string passed as user data. Returning
// the full size tells curl the data was taken; a smaller value would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

#ifdef _WIN32
// A Wine program cannot start Node with pipes to it: the helper on the host
// (tests/world/wine-host.mjs) starts the world and ends it when asked, or with
// the program.
std::unique_ptr<TestWorld> TestWorld::start(const std::string& scenario, std::string& why) {
  namespace fs = std::filesystem;
  fs::path file = scenario;
  // A relative scenario path is resolved under tests/net in the source tree.
  if (file.is_relative()) file = fs::path(MH_SOURCE_DIR) / "tests/net" / file;
  _putenv_s("no_proxy", "127.0.0.1,localhost");
  _putenv_s("NO_PROXY", "127.0.0.1,localhost");
  // A scenario below the Windows temporary folder is named by its host path.
  const nlohmann::json request{{"scenario", host_path(file)}, {"caCache", MH_WORLD_CA_CACHE}};
  auto info = wine_host_request("POST", "/worlds", request.dump(), why);
  // An empty result means the helper request did not succeed.
  if (!info) return nullptr;
  auto world = std::unique_ptr<TestWorld>(new TestWorld());
  world->host_world_ = info->value("id", 0);
  world->info_ = std::move(*info);
  if (world->info_.value("world", "") != "ready") {
    why = "unexpected ready line: " + world->info_.dump();
    return nullptr;
  }
  return world;
}

// Errors from the delete request are ignored, since a destructor has no way to report them.
TestWorld::~TestWorld() {
  if (host_world_ <= 0) return;
  std::string ignored;
  (void)wine_host_request("DELETE", "/worlds/" + std::to_string(host_world_), {}, ignored);
}
#else
namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);

// Reads the first line the world prints, or gives up at the deadline.
bool read_line(int fd, std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  char c = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

}  // namespace

std::unique_ptr<TestWorld> TestWorld::start(const std::string& scenario, std::string& why) {
  namespace fs = std::filesystem;
  fs::path file = scenario;
  if (file.is_relative()) file = fs::path(MH_SOURCE_DIR) / "tests/net" / file;
  const std::string main = std::string(MH_SOURCE_DIR) + "/tests/world/main.mjs";
  // A proxy from the environment must not stand between the tests and loopback.
  setenv("no_proxy", "127.0.0.1,localhost", 0);
  setenv("NO_PROXY", "127.0.0.1,localhost", 0);

  int in[2];
  int out[2];
  // O_CLOEXEC keeps the pipe ends out of the child, except the two copied onto its stdin (in[0])
  // and stdout (out[1]) by dup2, which clears the flag on the copies.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    why = "no pipes";
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Every world of the build shares the day's test CA (tests/world/lib/tls.mjs).
  std::vector<std::string> args{"node",    main,         "--scenario",     file.string(),
                                "--stdin", "--ca-cache", MH_WORLD_CA_CACHE};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto world = std::unique_ptr<TestWorld>(new TestWorld());
  // posix_spawnp looks up node on PATH, and environ passes the no_proxy settings above on to the
  // child.
  const int spawned = posix_spawnp(&world->pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's pipe ends so that a read on out[0] sees end of file once the
  // child exits.
  close(in[0]);
  close(out[1]);
  // The write end of stdin stays open for the world's lifetime, and the destructor closes it
  // before waiting for the child.
  world->stdin_fd_ = in[1];
  if (spawned != 0) {
    // A pid of -1 makes the destructor skip waiting for a child that was never started.
    world->pid_ = -1;
    close(out[0]);
    why = "node could not be started";
    return nullptr;
  }
  std::string line;
  const bool got = read_line(out[0], line);
  close(out[0]);
  if (!got) {
    why = "the world printed no ready line";
    return nullptr;
  }
  // Parsing without exceptions yields a discarded value on bad JSON, which is reported below
  // together with the raw line.
  world->info_ = nlohmann::json::parse(line, nullptr, false);
  if (world->info_.is_discarded() || world->info_.value("world", "") != "ready") {
    why = "unexpected ready line: " + line;
    return nullptr;
  }
  return world;
}

// Gives the child 50 × 20 ms, about one second, to exit after its stdin closes. If it is still
// running it is killed with SIGKILL and then reaped.
TestWorld::~TestWorld() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ <= 0) return;
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}
#endif

// Throws from at() if the ready record lacks this peer or protocol.
std::string TestWorld::base(std::string_view peer, std::string_view protocol) const {
  return info_.at("peers").at(std::string(peer)).at(std::string(protocol)).get<std::string>();
}

std::string TestWorld::ca_file() const {
  return info_.at("ca").get<std::string>();
}

// Sends one request to the world's admin URL, with any HTTP method given by name. An empty body
// sends no POST data. A transport failure or any status other than 200 throws, and the message
// carries the response text.
std::string TestWorld::admin(std::string_view method, std::string_view path,
                             const std::string& body) {
  const std::string url = info_.at("admin").get<std::string>() + std::string(path);
  std::string answer;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) throw std::runtime_error("curl_easy_init");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
  if (!body.empty()) curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
  // A 10 second limit keeps a stuck admin request from hanging the test.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  if (code != CURLE_OK || status != 200) {
    throw std::runtime_error("world admin " + std::string(path) + ": " + curl_easy_strerror(code) +
                             " " + answer);
  }
  return answer;
}

void TestWorld::set_faults(const nlohmann::json& plans) {
  admin("PUT", "/faults", plans.dump());
}

void TestWorld::reset() {
  admin("POST", "/reset");
}

// A peer or path that is missing from the counts gives 0.
long TestWorld::count(std::string_view peer, std::string_view path) {
  auto counts = nlohmann::json::parse(admin("GET", "/counts"));
  auto p = counts.find(std::string(peer));
  if (p == counts.end()) return 0;
  return p->value(std::string(path), 0L);
}

long TestWorld::max_in_flight(std::string_view peer) {
  auto in_flight = nlohmann::json::parse(admin("GET", "/inflight"));
  auto p = in_flight.find(std::string(peer));
  return p == in_flight.end() ? 0 : p->value("max", 0L);
}

nlohmann::json TestWorld::requests(std::string_view peer) {
  return nlohmann::json::parse(admin("GET", "/requests?peer=" + std::string(peer)));
}

#ifdef _WIN32
// Binding to port 0 lets the system choose a free loopback port. Closing the socket right away
// leaves that port with no listener, so connections to it fail. WSAStartup runs on every call.
int closed_port() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  closesocket(fd);
  if (!bound) throw std::runtime_error("no loopback port");
  return ntohs(address.sin_port);
}
#else
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  close(fd);
  if (!bound) throw std::runtime_error("no loopback port");
  return ntohs(address.sin_port);
}
#endif

}  // namespace mh::testing
