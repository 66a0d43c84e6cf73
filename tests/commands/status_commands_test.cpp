// check_status end to end: the dispatcher runs it against the test world's
// content host, and once through the HTTP shell the way the page calls it.

#include "commands/status_commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "base/fd.hpp"
#include "environment.hpp"
#include "fake_shell.hpp"
#include "game/manifest.hpp"
#include "game/status.hpp"
#include "mh/install_settings_values.hpp"
#include "net/fetch.hpp"
#include "net/http.hpp"
#include "shell/serving_launcher.hpp"
#include "temp_dir.hpp"
#include "test_world.hpp"

namespace mh::commands {
namespace {

using app::Dispatcher;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeShell;
using testing::TempDir;
using testing::TestWorld;
using testing::write_file;

// This is the exact payload of the single progress event each check sends. The tests compare it
// byte for byte, so a change to any key, number or message text fails them.
constexpr std::string_view kCheckingUpdatesEvent =
    R"({"stage":{"kind":"checkingUpdates"},"progress":{"filesDone":0,"filesTotal":0,)"
    R"("bytesDone":0,"bytesTotal":0},"message":"Güncellemeler kontrol ediliyor…"})";

// The content host's section: a pack of two mods, two pack files and a runtime.
json content_section(const std::string& pack_hash, const std::string& host, int port) {
  // The mod core.jar has fixed text, while quests.jar is given only a size of 3000. Mode 493 is
  // 0755 written in decimal. The file /pack/broken.json is cut off partway through its JSON, for
  // the test of an unreadable manifest.
  return {
      {"manifest",
       {{"schema", 1},
        {"packVersion", "2.0.0"},
        {"packHash", pack_hash},
        {"minecraft", {{"version", "1.21.4"}}},
        {"fabric", {{"loader", "0.16.9"}}},
        {"server", {{"host", host}, {"port", port}}}}},
      {"java",
       {{"major", 21},
        {"release", "21.0.5+11"},
        {"files", {{"bin/java", {{"text", "#!/bin/sh\nexit 0\n"}, {"mode", 493}}}}}}},
      {"mods", json::array({{{"name", "core.jar"}, {"text", "the core mod"}},
                            {{"name", "quests.jar"}, {"size", 3000}}})},
      {"pack",
       {{"name", "TestPack"},
        {"files", json::array({{{"path", "pack.mcmeta"}, {"text", "{\"pack\":{}}"}},
                               {{"path", "assets/test/lang/tr_tr.json"}, {"text", "{}"}}})}}},
      {"files", {{"/pack/broken.json", {{"text", "{\"schema\": 1,"}}}}},
  };
}

// A loopback port that listens; connects succeed without an accept.
class Listener {
 public:
  // Binding port 0 lets the system choose a free port. The backlog of 8 lets clients connect
  // without an accept ever running. On any error the test is marked failed and port() returns 0.
  Listener() {
    using boost::asio::ip::tcp;
    boost::system::error_code error;
    acceptor_.open(tcp::v4(), error);
    if (!error) acceptor_.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0), error);
    if (!error) acceptor_.listen(8, error);
    if (error) ADD_FAILURE() << "no loopback listener: " << error.message();
    port_ = error ? 0 : acceptor_.local_endpoint().port();
  }
  int port() const { return port_; }

 private:
  // io_ must be declared before acceptor_, because acceptor_ is built from it and members are
  // built in declaration order.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  int port_ = 0;
};

class StatusCommand : public ::testing::Test {
 protected:
  // The dispatcher is closed in the destructor body, which runs before shell_, dispatcher_ and
  // world_ are destroyed.
  ~StatusCommand() override {
    if (dispatcher_) dispatcher_->close();
  }

  // Starts the world on a scenario with the given manifest server fields.
  void start_world(const std::string& pack_hash = "AbCd", const std::string& host = "127.0.0.1",
                   int port = 25565) {
    const fs::path scenario = dir_ / "scenario.json";
    write_file(scenario,
               json{{"peers", {{"content", content_section(pack_hash, host, port)}}}}.dump());
    std::string why;
    world_ = TestWorld::start(scenario.string(), why);
    ASSERT_TRUE(world_) << why;
    // The manifest URL comes from the environment the world reports. The tests build other URLs
    // from it by replacing its last path segment.
    manifest_url_ = world_->info().at("env").at("MH_MANIFEST_URL").get<std::string>();
    net::HttpSettings settings;
    settings.extra_ca_file = world_->ca_file();
    auto client = net::make_http_client(settings);
    ASSERT_TRUE(client);
    // The test fetches and parses the manifest itself, so expected sizes and versions come from
    // the same published values the command will read.
    auto body = net::get_with_retry(*client, manifest_url_);
    ASSERT_TRUE(body) << body.error().detail;
    auto manifest = game::parse_manifest(*body);
    ASSERT_TRUE(manifest) << manifest.error().detail;
    manifest_ = *manifest;
  }

  // The launcher's commands with this test's data folder and the world's settings.
  void make_dispatcher(std::string manifest_url = {}) {
    CommandEnvironment environment{.data_folder = data()};
    // An empty argument means the world's own manifest URL. Tests pass a different file on the
    // same host to get a 404 or a broken manifest.
    environment.manifest_url = manifest_url.empty() ? manifest_url_ : std::move(manifest_url);
    environment.http.extra_ca_file = world_->ca_file();
    dispatcher_ = std::make_unique<Dispatcher>(std::move(environment));
    shell_ = std::make_unique<FakeShell>(platform::ShellHooks{{}, dispatcher_->invoke_handler()});
  }

  // The answer as "ok: <json>" or "error: <text>".
  std::string call() {
    // The dispatcher is built lazily, so a test that called make_dispatcher with its own URL keeps
    // that URL.
    if (!dispatcher_) make_dispatcher();
    return testing::show(shell_->call("check_status", "{}", 30s));
  }
  json answer() {
    const std::string text = call();
    EXPECT_TRUE(text.starts_with("ok: ")) << text;
    // If the call failed, the failure is recorded and a null json is returned instead of parsing
    // the error text.
    if (!text.starts_with("ok: ")) return {};
    return json::parse(text.substr(4));
  }

  fs::path data() const { return dir_ / "Morvenhald"; }
  fs::path root() const { return dir_ / "games/morvenhald"; }

  // The size comes from the parsed manifest. An unknown name marks the test failed and returns 0.
  std::uint64_t mod_size(std::string_view name) const {
    for (const game::ModEntry& mod : manifest_.mods) {
      if (mod.name == name) return mod.size;
    }
    ADD_FAILURE() << "no mod " << name;
    return 0;
  }

  // Lays out `root()` as a finished install of the world's pack and points
  // the settings at it, with white space around as a player might leave it.
  void install_everything() {
    // The gameRoot value is padded with spaces and a tab. The "play" result later shows that the
    // command trims it before use.
    write_file(data() / "settings.json",
               json{{"gameRoot", "  " + base::utf8_text(root()) + "\t"}}.dump());
    write_file(root() / "game/mods/core.jar", "the core mod");
    auto client = net::make_http_client(net::HttpSettings{.extra_ca_file = world_->ca_file()});
    ASSERT_TRUE(client);
    // Each mod is downloaded from its manifest URL, so the bytes on disk are exactly the published
    // ones.
    for (const game::ModEntry& mod : manifest_.mods) {
      auto body = net::get_with_retry(*client, mod.url);
      ASSERT_TRUE(body);
      write_file(root() / "game/mods" / mod.name, *body);
    }
    write_file(root() / "game/resourcepacks/TestPack/pack.mcmeta", "{\"pack\":{}}");
    write_file(root() / "game/resourcepacks/TestPack/assets/test/lang/tr_tr.json", "{}");
#ifdef _WIN32
    // The runtime's program as the Windows launcher looks for it.
    write_file(root() / "java/bin/javaw.exe", "MZ");
#else
    write_file(root() / "java/bin/java", "#!/bin/sh\nexit 0\n");
    fs::permissions(root() / "java/bin/java", fs::perms(0755));
#endif
    fs::create_directories(root() / "versions/1.21.4");
    // The install state records the manifest's hash and versions. If a test later changes one of
    // these fields, the command reports an update.
    ASSERT_TRUE(write_install_state({.pack_hash = manifest_.pack_hash,
                                     .pack_version = manifest_.pack_version,
                                     .minecraft = manifest_.minecraft.version,
                                     .fabric_loader = manifest_.fabric.loader,
                                     .java_release = manifest_.java.release},
                                    install_state_path(root())));
  }

  // Each check_status call sends exactly one event: the checking-updates progress event.
  void expect_one_checking_event() {
    const auto events = shell_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "mh://progress");
    EXPECT_EQ(events[0].payload, kCheckingUpdatesEvent);
  }

  TempDir dir_;
  std::unique_ptr<TestWorld> world_;
  std::string manifest_url_;
  game::Manifest manifest_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<FakeShell> shell_;
};

// A fresh folder must download both mods, the Java runtime, the base allowance and the full pack
// zip. The server text puts the lowercased pack hash before the host, so "AbCd" becomes
// "abcd.127.0.0.1:25565".
TEST_F(StatusCommand, AFreshDataFolderMustInstallEverything) {
  start_world();
  const json report = answer();
  const std::uint64_t mods = mod_size("core.jar") + mod_size("quests.jar");
  EXPECT_EQ(report.dump(),
            json({{"state", "install"},
                  {"downloadBytes", mods + manifest_.java.size + game::kBaseAllowanceBytes +
                                        manifest_.pack.full_zip.size},
                  {"packVersion", "2.0.0"},
                  {"minecraft", "1.21.4"},
                  {"modCount", 2},
                  {"server", "abcd.127.0.0.1:25565"},
                  {"reachable", false},
                  {"foreignMods", json::array()}})
                .dump());
  // These sizes must be nonzero, or the sum in the report would prove nothing about the runtime
  // and the pack zip.
  EXPECT_GT(manifest_.java.size, 0u);
  EXPECT_GT(manifest_.pack.full_zip.size, 0u);
  expect_one_checking_event();
}

// A jar that the manifest does not list is reported under foreignMods but does not stop the state
// from being "play".
TEST_F(StatusCommand, AFinishedInstallIsPlayWithNothingToDownload) {
  start_world();
  install_everything();
  write_file(root() / "game/mods/my-own.jar", "a player's mod");
  const json report = answer();
  EXPECT_EQ(report.at("state"), "play");
  EXPECT_EQ(report.at("downloadBytes"), 0);
  EXPECT_EQ(report.at("foreignMods"), json::array({"my-own.jar"}));
  expect_one_checking_event();
}

TEST_F(StatusCommand, AChangedModAndANewLoaderMakeAnUpdate) {
  start_world();
  install_everything();
  // Only this mod's bytes differ, so downloadBytes should be just its published size.
  write_file(root() / "game/mods/quests.jar", "not what was published");
  json report = answer();
  EXPECT_EQ(report.at("state"), "update");
  EXPECT_EQ(report.at("downloadBytes"), mod_size("quests.jar"));

  // The install state is read, changed and written back, so only the Fabric loader differs from
  // the manifest. That adds the runtime and the base allowance to the cost, but not the pack zip.
  InstallState older = read_install_state(install_state_path(root()));
  older.fabric_loader = "0.16.8";
  ASSERT_TRUE(write_install_state(older, install_state_path(root())));
  report = answer();
  EXPECT_EQ(report.at("state"), "update");
  EXPECT_EQ(report.at("downloadBytes"),
            mod_size("quests.jar") + manifest_.java.size + game::kBaseAllowanceBytes);
}

TEST_F(StatusCommand, AMissingManifestRejectsWithTheNetworkTextAfterOneAttempt) {
  start_world();
  // The manifest URL with its last segment replaced names a file the content host does not serve.
  const std::string missing =
      manifest_url_.substr(0, manifest_url_.rfind('/')) + "/not-published.json";
  make_dispatcher(missing);
  const std::string text = call();
  EXPECT_TRUE(text.starts_with("error: ağ hatası: ")) << text;
  EXPECT_NE(text.find("404"), std::string::npos) << text;
  // A count of one request shows that a 404 is not retried.
  EXPECT_EQ(world_->count("content", "/pack/not-published.json"), 1);
  expect_one_checking_event();
}

TEST_F(StatusCommand, AnUnreadableManifestRejectsWithTheReadersMessage) {
  start_world();
  make_dispatcher(manifest_url_.substr(0, manifest_url_.rfind('/')) + "/broken.json");
  const std::string text = call();
  EXPECT_TRUE(text.starts_with("error: manifest okunamadı: ")) << text;
  EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << text;
}

TEST_F(StatusCommand, AServerNameThatDoesNotResolveIsUnreachable) {
  // The .invalid top-level domain is reserved and never resolves, so the server is reported as
  // unreachable.
  start_world("AbCd", "unresolvable.invalid", 25565);
  const json report = answer();
  EXPECT_EQ(report.at("server"), "abcd.unresolvable.invalid:25565");
  EXPECT_EQ(report.at("reachable"), false);
}

TEST_F(StatusCommand, AListeningServerIsReachable) {
  Listener server;
  // An empty pack hash adds no prefix, so the server shows as plain host:port. The Listener makes
  // the connection succeed.
  start_world("", "127.0.0.1", server.port());
  const json report = answer();
  EXPECT_EQ(report.at("server"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(report.at("reachable"), true);
}

// Two calls on separate threads share one dispatcher. Each gets the same answer, and each sends
// its own progress event.
TEST_F(StatusCommand, TwoCallsAtOnceEachAnswer) {
  start_world();
  make_dispatcher();
  std::optional<platform::CommandAnswer> first;
  std::optional<platform::CommandAnswer> second;
  std::thread other([&] { second = shell_->call("check_status", "{}", 30s); });
  first = shell_->call("check_status", "{}", 30s);
  other.join();
  EXPECT_TRUE(testing::show(first).starts_with("ok: {\"state\":\"install\""))
      << testing::show(first);
  EXPECT_EQ(testing::show(first), testing::show(second));
  EXPECT_EQ(shell_->events().size(), 2u);
}

// With a missing CA file the HTTP client cannot be built. The call is rejected before any progress
// event and before port 1 is ever contacted.
TEST_F(StatusCommand, AClientThatCannotBeBuiltRejectsBeforeAnyReport) {
  CommandEnvironment environment{.data_folder = data()};
  environment.manifest_url = "https://127.0.0.1:1/manifest.json";
  environment.http.extra_ca_file = (dir_ / "no-such-ca.pem").string();
  dispatcher_ = std::make_unique<Dispatcher>(std::move(environment));
  shell_ = std::make_unique<FakeShell>(platform::ShellHooks{{}, dispatcher_->invoke_handler()});
  const std::string text = call();
  EXPECT_TRUE(text.starts_with("error: ağ hatası: cannot read the certificate file ")) << text;
  EXPECT_TRUE(shell_->events().empty());
}

// --- through the HTTP shell ------------------------------------------------------

using testing::LoopbackConnection;

TEST_F(StatusCommand, ThePageCallThroughTheHttpShellAnswersAndSendsTheProgressEvent) {
  // The test runs the built launcher. It needs development overrides, because the manifest URL and
  // extra CA are passed through MH_MANIFEST_URL and MH_EXTRA_CA.
  if (!fs::exists(MH_LAUNCHER_EXE)) GTEST_SKIP() << "the launcher is not built";
  if (!MH_DEV_OVERRIDES) GTEST_SKIP() << "this build ignores the development overrides";
  start_world();
  fs::create_directories(dir_ / "run");
  // APPDATA and XDG_RUNTIME_DIR point into the temporary folder. DISPLAY and WAYLAND_DISPLAY are
  // removed from the environment.
  testing::ChildProcess launcher(MH_LAUNCHER_EXE, {"--serve"},
                                 testing::environment_with({
                                     {"APPDATA", base::utf8_text(dir_.path())},
                                     {"XDG_RUNTIME_DIR", base::utf8_text(dir_ / "run")},
                                     {"DISPLAY", std::nullopt},
                                     {"WAYLAND_DISPLAY", std::nullopt},
                                     {"MH_MANIFEST_URL", manifest_url_},
                                     {"MH_EXTRA_CA", world_->ca_file()},
                                 }));
  // The launcher's first output line gives the port and the token that every request must send.
  const std::string line = launcher.read_line(std::chrono::seconds(30)).value_or("");
  ASSERT_FALSE(line.empty()) << "no serving line";
  std::smatch match;
  ASSERT_TRUE(std::regex_match(line, match,
                               std::regex(R"(serving http://127\.0\.0\.1:(\d+)/\?token=(\w+))")))
      << line;
  const int port = std::stoi(match[1]);
  const std::string token = match[2];
  const std::string host = "127.0.0.1:" + std::to_string(port);

  LoopbackConnection events(port);
  ASSERT_TRUE(events);
  const std::string subscribe = "GET /events HTTP/1.1\r\nHost: " + host +
                                "\r\nX-MH-Token: " + token +
                                "\r\nAccept: text/event-stream\r\n\r\n";
  // The test waits for the ": connected" comment before posting, so the subscription is open when
  // the command sends its progress event.
  ASSERT_TRUE(events.write(subscribe));
  std::string stream;
  ASSERT_NE(events.read_until(stream, ": connected\n\n").find(": connected"), std::string::npos)
      << stream;

  LoopbackConnection call(port);
  ASSERT_TRUE(call);
  const std::string body = "{}";
  // "Connection: close" makes the launcher end the reply, and the body is sent with its exact
  // Content-Length.
  const std::string request =
      "POST /ipc/check_status HTTP/1.1\r\nHost: " + host + "\r\nX-MH-Token: " + token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  ASSERT_TRUE(call.write(request));
  std::string reply;
  // Reading stops at "}}", which ends the {"ok":{...}} body.
  call.read_until(reply, "}}");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_NE(reply.find(R"({"ok":{"state":"install","downloadBytes":)"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("server":"abcd.127.0.0.1:25565","reachable":false,"foreignMods":[]}})"),
            std::string::npos)
      << reply;

  const std::string frame =
      "event: mh://progress\ndata: " + std::string(kCheckingUpdatesEvent) + "\n\n";
  EXPECT_NE(events.read_until(stream, frame).find(frame), std::string::npos) << stream;
  // The manifest was fetched twice: once by start_world and once by the launcher's check.
  EXPECT_EQ(world_->count("content", "/pack/manifest.json"), 2) << "this test's and the launcher's";
}

}  // namespace
}  // namespace mh::commands
