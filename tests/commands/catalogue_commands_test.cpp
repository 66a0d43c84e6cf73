/*
 * Tests the catalogue commands (search, install, listing and removal) as the launcher's dispatcher
 * answers them through a fake shell, against a test world that serves a catalogue over HTTPS with
 * its own CA. Each test gets a temporary folder holding a data folder and a game root. SetUp first
 * writes settings that name that game root, so installs land there, and then builds the dispatcher
 * for the world's catalogue. Tests compare the shown answer text, the world's request counts and
 * the files left on disk.
 */
#include "commands/catalogue_commands.hpp"

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "fake_shell.hpp"
#include "online/installed.hpp"
#include "online/playermods.hpp"
#include "temp_dir.hpp"
#include "test_world.hpp"
#include "world_suite.hpp"

namespace mh::commands {
namespace {

using app::Dispatcher;
using testing::read_file;
using testing::write_file;

// The launcher's dispatcher with the catalogue at the test world, the game
// root in the folder of the test.
class CatalogueCommands : public testing::WorldSuite<CatalogueCommands> {
 public:
  // Names the JSON under the source tree that describes what the test world's catalogue serves.
  static std::string scenario() {
    return std::string(MH_SOURCE_DIR) + "/tests/online/catalogue.json";
  }

 protected:
  void SetUp() override {
    WorldSuite::SetUp();
    // A fatal failure in the suite's own setup may leave the world unusable, so nothing below may
    // touch it.
    if (HasFatalFailure()) return;
    Settings settings;
    settings.game_root = root().string();
    // The commands find the game root through this settings file in the data folder. A failed
    // write stops the test before any command is called.
    ASSERT_TRUE(write_settings(settings, settings_file_path(data())));
    // Requests then go under /v2, which is why the tests count paths such as /v2/search and
    // /v2/project/<id>/version.
    use_catalogue(world_->base("catalogue", "https") + "/v2");
  }

  // Commands answered against the catalogue at `url`, trusting the world's CA.
  void use_catalogue(std::string url) {
    // The shell holds a handler taken from the old dispatcher, so it goes first. The dispatcher is
    // replaced only after nothing refers to it.
    shell_.reset();
    dispatcher_.reset();
    net::HttpSettings http;
    // Trusting the world's own CA lets HTTPS to the test catalogue verify.
    http.extra_ca_file = world_->ca_file();
    dispatcher_ = std::make_unique<Dispatcher>(CommandEnvironment{
        .data_folder = data(), .http = std::move(http), .catalogue_url = std::move(url)});
    // The fake shell's invoke hook is the dispatcher's handler, so a shell call runs the real
    // command path.
    shell_ = std::make_unique<testing::FakeShell>(
        platform::ShellHooks{{}, dispatcher_->invoke_handler()});
  }

  // Same order as in use_catalogue: the shell, which holds the dispatcher's handler, is dropped
  // before the dispatcher.
  void TearDown() override {
    shell_.reset();
    dispatcher_.reset();
  }

  // Sends a named command with JSON arguments and returns the answer as shown text, "ok: <json>"
  // or "error: <text>".
  std::string call(std::string name, std::string args = "{}") {
    return testing::show(shell_->call(std::move(name), std::move(args)));
  }

  fs::path data() const { return dir_ / "data"; }
  fs::path root() const { return dir_ / "root"; }

  // Declared before the dispatcher and shell, so it is destroyed after them and their folders
  // outlive every command.
  testing::TempDir dir_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<testing::FakeShell> shell_;
};

// Offset 0 gives the first page. A hit without an icon shows null and one without categories shows
// an empty list.
TEST_F(CatalogueCommands, SearchAnswersTheHitsAsThePageReadsThem) {
  const std::string answer =
      call("mod_search", R"({"query": "calm", "kind": "resourcePack", "offset": 0})");
  EXPECT_EQ(
      answer,
      R"(ok: [{"projectId":"Pack0001","slug":"calm-pack","title":"Calm Pack","description":"",)"
      R"("author":"someone","downloads":700,"iconUrl":null,"categories":[]}])");
}

// Every call here fails while its arguments are read: a missing key, a negative offset, or a kind
// spelled with a capital. The zero request counts at the end show that no command reached the
// catalogue.
TEST_F(CatalogueCommands, RefuseMissingAndMistypedArgumentsBeforeAsking) {
  EXPECT_EQ(call("mod_search", R"({"query": "x", "kind": "mod"})"),
            "error: command mod_search missing required key offset");
  EXPECT_TRUE(call("mod_search", R"({"query": "x", "kind": "mod", "offset": -1})")
                  .starts_with("error: invalid args `offset` for command `mod_search`"));
  EXPECT_TRUE(
      call("mod_install",
           R"({"projectId": "AANobbMI", "title": "Sodium", "iconUrl": null, "kind": "Mod"})")
          .starts_with(
              "error: invalid args `kind` for command `mod_install`: unknown variant `Mod`"));
  EXPECT_EQ(call("mod_install", R"({"title": "Sodium", "iconUrl": null, "kind": "mod"})"),
            "error: command mod_install missing required key projectId");
  EXPECT_EQ(call("mod_remove", "{}"), "error: command mod_remove missing required key projectId");
  EXPECT_EQ(world_->count("catalogue", "/v2/search"), 0);
  EXPECT_EQ(world_->count("catalogue", "/v2/project/AANobbMI/version"), 0);
}

// A jar already in the mods folder is listed as system with an empty projectId. Installed items
// carry their project and icon, and a shader lands in shaderpacks. Removal deletes only the
// installed file, and a second removal errors because the item is no longer recorded.
TEST_F(CatalogueCommands, InstallListAndRemoveInTheGameRootOfTheSettings) {
  fs::create_directories(root() / "game" / "mods");
  write_file(root() / "game" / "mods" / "own-1.0.jar", "the player's own");
  EXPECT_EQ(call("mod_install", R"({"projectId": "AANobbMI", "title": "Sodium",)"
                                R"( "iconUrl": "https://cdn.example/sodium.png", "kind": "mod"})"),
            R"(ok: "sodium-fabric-0.6.13+mc1.21.4.jar")");
  EXPECT_EQ(call("mod_install", R"({"projectId": "Shade001", "title": "Soft Shade",)"
                                R"( "iconUrl": null, "kind": "shader"})"),
            R"(ok: "SoftShade_v2.zip")");
  EXPECT_EQ(
      call("mods_installed"),
      R"(ok: [{"title":"own","file":"own-1.0.jar","system":true,"projectId":"","iconUrl":null,"folder":"mods"},)"
      R"({"title":"Sodium","file":"sodium-fabric-0.6.13+mc1.21.4.jar","system":false,"projectId":"AANobbMI",)"
      R"("iconUrl":"https://cdn.example/sodium.png","folder":"mods"},)"
      R"({"title":"Soft Shade","file":"SoftShade_v2.zip","system":false,"projectId":"Shade001",)"
      R"("iconUrl":null,"folder":"shaderpacks"}])");
  // The lookup cache lives in the data folder; nothing was named.
  EXPECT_EQ(read_file(data() / "sistem-modlari.json"), "{\n  \"kayitlar\": {}\n}");
  EXPECT_EQ(call("mod_remove", R"({"projectId": "AANobbMI"})"), "ok: null");
  EXPECT_FALSE(fs::exists(root() / "game" / "mods" / "sodium-fabric-0.6.13+mc1.21.4.jar"));
  EXPECT_EQ(read_file(root() / "game" / "mods" / "own-1.0.jar"), "the player's own");
  EXPECT_EQ(call("mod_remove", R"({"projectId": "AANobbMI"})"), "error: Bu içerik kayıtlı değil.");
}

// A missing iconUrl key and an explicit null are stored alike: nullopt in the player registry,
// written back as null.
TEST_F(CatalogueCommands, InstallWithoutAnIconWhetherTheKeyIsMissingOrNull) {
  EXPECT_EQ(call("mod_install", R"({"projectId": "AANobbMI", "title": "Sodium", "kind": "mod"})"),
            R"(ok: "sodium-fabric-0.6.13+mc1.21.4.jar")");
  EXPECT_EQ(call("mod_install", R"({"projectId": "Shade001", "title": "Soft Shade",)"
                                R"( "iconUrl": null, "kind": "shader"})"),
            R"(ok: "SoftShade_v2.zip")");
  const online::PlayerRegistry registry =
      online::read_player_registry(online::player_registry_path(root()));
  ASSERT_EQ(registry.mods.size(), 2U);
  EXPECT_EQ(registry.mods[0].icon_url, std::nullopt);
  EXPECT_EQ(registry.mods[1].icon_url, std::nullopt);
  EXPECT_NE(read_file(online::player_registry_path(root())).find(R"("iconUrl": null)"),
            std::string::npos);
}

// closed_port gives a port with no listener, so the search fails with a network error. The listing
// reads only the local folder and still answers, and it creates no lookup cache file.
TEST_F(CatalogueCommands, AnUnreachableCatalogueFailsTheSearchButNotTheListing) {
  use_catalogue("https://127.0.0.1:" + std::to_string(testing::closed_port()));
  fs::create_directories(root() / "game" / "mods");
  write_file(root() / "game" / "mods" / "own-1.0.jar", "the player's own");
  EXPECT_TRUE(call("mod_search", R"({"query": "x", "kind": "mod", "offset": 0})")
                  .starts_with("error: ağ hatası: "));
  EXPECT_EQ(
      call("mods_installed"),
      R"(ok: [{"title":"own","file":"own-1.0.jar","system":true,"projectId":"","iconUrl":null,"folder":"mods"}])");
  EXPECT_FALSE(fs::exists(data() / "sistem-modlari.json"));
}

}  // namespace
}  // namespace mh::commands
