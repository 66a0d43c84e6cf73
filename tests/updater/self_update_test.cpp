// An update end to end: a copy of the built launcher, serving in a scratch
// folder, installs a signed package from the test world's update host over
// itself and starts again as the new file.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "shell/serving_launcher.hpp"
#include "temp_dir.hpp"
#include "test_world.hpp"

namespace mh::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// "serving http://127.0.0.1:PORT/?token=TOKEN": the port and the token.
struct Serving {
  int port = 0;
  std::string token;
};

// Reads one byte at a time so nothing past the line is taken from the pipe. The next serving line,
// printed after a restart, stays there for a later call. Lines without "serving " and both markers
// are skipped. End of stream, or 512 bytes with no newline, answers nullopt.
std::optional<Serving> next_serving_line(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 512 && ::read(fd, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    const std::size_t port_at = line.find("127.0.0.1:");
    const std::size_t token_at = line.find("token=");
    if (line.starts_with("serving ") && port_at != std::string::npos &&
        token_at != std::string::npos) {
      return Serving{std::stoi(line.substr(port_at + 10)), line.substr(token_at + 6)};
    }
    line.clear();
  }
  return std::nullopt;
}

// Posts an empty JSON object to /ipc/<command> and answers the status and the body.
std::pair<int, std::string> call(const Serving& serving, const std::string& command) {
  return testing::launcher_request(serving.port, serving.token, boost::beast::http::verb::post,
                                   "/ipc/" + command, "{}");
}

// GET /events with the token: the open stream, its reads bounded.
base::UniqueFd subscribe_events(const Serving& serving) {
  const std::string request =
      "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serving.port) +
      "\r\nX-MH-Token: " + serving.token + "\r\nAccept: text/event-stream\r\n\r\n";
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A read on this socket waits at most 30 seconds, so a stream that never closes cannot hang the
  // test.
  const timeval limit{30, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(serving.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !base::write_all(fd.get(), request)) {
    // If connecting or sending fails, an empty descriptor is returned, which the caller's
    // ASSERT_TRUE catches.
    return base::UniqueFd();
  }
  return fd;
}

// Everything the stream carries until the server ends it.
std::string read_to_end(int fd) {
  std::string seen;
  char buffer[4096];
  // Stops when the server closes the connection (read returns 0), or on an error or the 30-second
  // timeout (read returns -1). The text includes the HTTP response headers.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

// The payloads of the update-progress events, in order.
std::vector<std::string> update_stages(const std::string& stream) {
  std::vector<std::string> stages;
  const std::string head = "event: mh://update-progress\ndata: ";
  // Searching from at + 1 moves past each match. The payload runs up to the next newline, and
  // nlohmann::json::parse throws on a malformed one.
  for (std::size_t at = stream.find(head); at != std::string::npos;
       at = stream.find(head, at + 1)) {
    const std::size_t start = at + head.size();
    const nlohmann::json payload =
        nlohmann::json::parse(stream.substr(start, stream.find('\n', start) - start));
    stages.push_back(payload["stage"].get<std::string>());
  }
  return stages;
}

TEST(SelfUpdate, ServingLauncherReplacesItsOwnFileAndStartsAgain) {
  testing::TempDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path launcher = bin / "morvenhald-launcher";
  // The update replaces this copy, not the build output.
  ASSERT_TRUE(fs::copy_file(MH_LAUNCHER_EXE, launcher));
  // The package is the launcher itself with a mark after its last byte, so the
  // new file differs from the old one and still runs.
  const std::string package = read_file(MH_LAUNCHER_EXE) + "\nmark of the 0.5.0 package\n";
  write_file(dir / "package", package);

  // One update peer whose unnamed channel offers version 0.5.0, served from the package file.
  const nlohmann::json scenario{
      {"peers",
       {{"update",
         {{"channels",
           {{"",
             {{"version", "0.5.0"}, {"package", {{"file", (dir / "package").string()}}}}}}}}}}}};
  write_file(dir / "world.json", scenario.dump());
  std::string why;
  auto world = testing::TestWorld::start((dir / "world.json").string(), why);
  ASSERT_TRUE(world) << why;
  const nlohmann::json& env = world->info()["env"];

  fs::create_directories(dir / "run");
  // The environment is cut down to these entries. The update URL, key and extra CA all come from
  // the test world, and the data and runtime folders point inside the scratch directory.
  auto [pid, out] = testing::spawn_with_output(
      launcher.string(), {"--serve"},
      {"APPDATA=" + (dir / "data").string(), "XDG_RUNTIME_DIR=" + (dir / "run").string(),
       "PATH=/usr/bin:/bin", "MH_UPDATE_URL=" + env["MH_UPDATE_URL"].get<std::string>(),
       "MH_UPDATE_PUBKEY=" + env["MH_UPDATE_PUBKEY"].get<std::string>(),
       "MH_EXTRA_CA=" + env["MH_EXTRA_CA"].get<std::string>()});
  ASSERT_GT(pid, 0);
  // The destructor runs on every way out of the test, including a failed ASSERT, so the launcher
  // is always terminated and reaped.
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{pid};

  auto first = next_serving_line(out.get());
  ASSERT_TRUE(first);
  EXPECT_EQ(call(*first, "check_update"),
            std::make_pair(200, std::string(R"({"ok":{"available":true,"version":"0.5.0",)"
                                            R"("notes":"","offline":false}})")));
  // The link is checked after the restart to show the same process id now runs the replaced file.
  const fs::path exe_link = "/proc/" + std::to_string(pid) + "/exe";
  // The subscription is opened before installing so no event is missed. Reading on a thread lets
  // the stream be drained while install_update is still being answered.
  base::UniqueFd events = subscribe_events(*first);
  ASSERT_TRUE(events);
  std::string stream;
  std::thread reader([&] { stream = read_to_end(events.get()); });
  (void)call(*first, "install_update");
  reader.join();
  // The page hears every stage, the restart's last, before the old copy ends.
  const std::vector<std::string> stages = update_stages(stream);
  // Only the first stage and the last two are named; any stages between them are not checked.
  ASSERT_GE(stages.size(), 3u) << stream;
  EXPECT_EQ(stages.front(), "indiriliyor");
  EXPECT_EQ(stages[stages.size() - 2], "kuruluyor");
  EXPECT_EQ(stages.back(), "yeniden-basliyor");

  // The same process runs the new file and serves again.
  auto second = next_serving_line(out.get());
  ASSERT_TRUE(second) << "the launcher did not start again";
  // A new token shows the server really started again rather than continuing.
  EXPECT_NE(second->token, first->token);
  EXPECT_EQ(read_file(launcher), package);
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(exe_link, ec), launcher);
  EXPECT_EQ(fs::status(launcher).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(call(*second, "app_version").first, 200);
  std::size_t entries = 0;
  // Exactly one entry in bin means the update left no temporary or backup file beside the
  // launcher.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(bin)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(SelfUpdate, AReplayedOlderPackageAnnouncedAsNewerIsNotInstalled) {
  testing::TempDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path launcher = bin / "morvenhald-launcher";
  ASSERT_TRUE(fs::copy_file(MH_LAUNCHER_EXE, launcher));
  const std::string running = read_file(launcher);
  // An older release, genuinely signed under its own name, offered as 9.9.9.
  write_file(dir / "old-package", read_file(MH_LAUNCHER_EXE) + "\nmark of the 0.4.0 package\n");
  // The package is signed as 0.4.0 but announced as 9.9.9.
  const nlohmann::json scenario{
      {"peers",
       {{"update",
         {{"channels",
           {{"",
             {{"version", "9.9.9"},
              {"signedAs", "0.4.0"},
              {"package", {{"file", (dir / "old-package").string()}}}}}}}}}}}};
  write_file(dir / "world.json", scenario.dump());
  std::string why;
  auto world = testing::TestWorld::start((dir / "world.json").string(), why);
  ASSERT_TRUE(world) << why;
  const nlohmann::json& env = world->info()["env"];

  fs::create_directories(dir / "run");
  auto [pid, out] = testing::spawn_with_output(
      launcher.string(), {"--serve"},
      {"APPDATA=" + (dir / "data").string(), "XDG_RUNTIME_DIR=" + (dir / "run").string(),
       "PATH=/usr/bin:/bin", "MH_UPDATE_URL=" + env["MH_UPDATE_URL"].get<std::string>(),
       "MH_UPDATE_PUBKEY=" + env["MH_UPDATE_PUBKEY"].get<std::string>(),
       "MH_EXTRA_CA=" + env["MH_EXTRA_CA"].get<std::string>()});
  ASSERT_GT(pid, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{pid};

  auto serving = next_serving_line(out.get());
  ASSERT_TRUE(serving);
  // The refusal still comes back as status 200. Its body holds an error naming both the signed and
  // the announced version.
  EXPECT_EQ(call(*serving, "install_update"),
            std::make_pair(200, std::string(R"({"error":"Güncelleme kurulamadı: the signed )"
                                            R"(package morvenhald-launcher-0.4.0 is version )"
                                            R"(0.4.0, not the announced 9.9.9"})")));
  // Still the same file, the same process, serving as before.
  EXPECT_EQ(read_file(launcher), running);
  // The running build still answers the version it had before the attempt.
  EXPECT_EQ(call(*serving, "app_version"), std::make_pair(200, std::string(R"({"ok":"0.4.9"})")));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(bin)) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace mh::updater
