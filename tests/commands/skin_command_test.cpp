// player_skin through the dispatcher, as the profile page calls it: the
// account and settings of the data folder, the vendor's services of the test
// world, the cache beside settings.json.
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "fake_shell.hpp"
#include "online/skin.hpp"
#include "store/store.hpp"
#include "temp_dir.hpp"
#include "test_world.hpp"

namespace mh::commands {
namespace {

using app::Dispatcher;
using namespace std::chrono_literals;
using testing::FakeShell;
using testing::TempDir;
using testing::TestWorld;

// The world is started once per test process by the static initializer and shared by every test
// here; if it fails to start, the exception carries the reason, so every test that needs it fails
// with that text.
TestWorld& skin_world() {
  static std::unique_ptr<TestWorld> world = [] {
    std::string why;
    auto started =
        TestWorld::start(std::string(MH_SOURCE_DIR) + "/tests/online/skin_world.json", why);
    if (!started) throw std::runtime_error("the test world did not start: " + why);
    return started;
  }();
  return *world;
}

class PlayerSkinCommand : public ::testing::Test {
 protected:
  // The shared world is reset before each test, so request counts and state left by an earlier
  // test do not carry over.
  PlayerSkinCommand() : world_(skin_world()) { world_.reset(); }

  // Each call builds a new dispatcher with a fixed clock of 1'765'800'000 seconds, so the cache's
  // fetched stamp is known ahead of time. The profile, session and skin template URLs all point at
  // `base`, and an empty `ca` adds no extra certificate.
  std::string call(const std::string& base, const std::string& ca) {
    Dispatcher dispatcher(CommandEnvironment{
        .data_folder = data(),
        .clock = [] { return std::chrono::system_clock::time_point(1'765'800'000s); },
        .http = net::HttpSettings{.extra_ca_file = ca},
        .profile_url = base,
        .session_url = base,
        .skin_template_url = base});
    FakeShell shell(platform::ShellHooks{{}, dispatcher.invoke_handler()});
    return testing::show(shell.call("player_skin", "{}", 30s));
  }

  std::filesystem::path data() const { return dir_ / "Morvenhald"; }

  TempDir dir_;
  TestWorld& world_;
};

TEST_F(PlayerSkinCommand, AnswersTheSignedInPlayersSkinAndCachesItBesideTheSettings) {
  // The account is written before the call, so the command sees a signed-in player and fetches
  // that player's skin from the world.
  ASSERT_TRUE(write_account(Account{"Aslan_42", "tok", "uuid"}, account_file_path(data())));
  const std::string answer = call(world_.base("profiles", "https"), world_.ca_file());
  ASSERT_TRUE(answer.starts_with(R"(ok: {"dataUri":"data:image/png;base64,iVBORw0KGgo)")) << answer;
  EXPECT_TRUE(answer.ends_with(R"(","premium":true,"slim":true})")) << answer;
  auto cache = online::read_skin_cache(data() / "skin-onbellek.json");
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->username, "Aslan_42");
  // The stamp equals the fixed clock's seconds, which shows the cache takes its time from the
  // environment's clock.
  EXPECT_EQ(cache->fetched, 1'765'800'000u);
}

// A client jar holding only the default skin entry.
void write_jar(const std::filesystem::path& path, const std::string& image) {
  // zip_open creates the archive file but not its folders, so they are made first.
  std::filesystem::create_directories(path.parent_path());
  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  // The buffer is not copied and is not freed by libzip; libzip reads it at zip_close, so `image`
  // must outlive the close.
  zip_source_t* source = zip_source_buffer(archive, image.data(), image.size(), 0);
  ASSERT_GE(zip_file_add(archive, std::string(online::kDefaultSkinEntry).c_str(), source, 0), 0);
  ASSERT_EQ(zip_close(archive), 0);
}

TEST_F(PlayerSkinCommand, TakesTheClientJarFromTheGameRootOfTheSettings) {
  // A closed local port makes every service request fail, so only local sources can supply a skin.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  // Without a jar and with the services unreachable there is no skin at all.
  EXPECT_EQ(call(nowhere, ""), "ok: null");
  Settings settings;
  // The jar goes under versions/1.21.4/1.21.4.jar in this game root, which is where the command
  // finds it.
  settings.game_root = (dir_ / "oyun").string();
  ASSERT_TRUE(write_settings(settings, settings_file_path(data())));
  // The bytes begin with the PNG signature and end with text, so the data URI can be checked
  // exactly.
  const std::string image = "\x89PNG\r\n\x1a\nsteve";
  write_jar(dir_ / "oyun" / "versions" / "1.21.4" / "1.21.4.jar", image);
  const nlohmann::ordered_json expected{
      {"dataUri", online::png_data_uri(image)}, {"premium", false}, {"slim", false}};
  EXPECT_EQ(call(nowhere, ""), "ok: " + expected.dump());
  // No account: no cache either.
  EXPECT_FALSE(std::filesystem::exists(data() / "skin-onbellek.json"));
}

}  // namespace
}  // namespace mh::commands
