// What start-up takes from the environment it is given: every installation
// setting, the data folder, the sockets' folders and the opener's PATH; and the
// crash report's panic as the commands' fatal handler.

#include "app/startup_environment.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <source_location>
#include <string>
#include <vector>

#include "app/panic.hpp"
#include "environment.hpp"
#include "mh/install_settings_values.hpp"
#include "temp_dir.hpp"

namespace mh::app {
namespace {

namespace fs = std::filesystem;
using commands::CommandEnvironment;
using testing::environment_of;

// One installation setting: its variable and where start-up puts its value.
struct SettingCase {
  // Name of the variable a development build reads; also streamed as the label of any failing
  // expectation.
  const char* variable;
  // Value start-up must use when no override applies, taken from the generated install-settings
  // header.
  std::string_view compiled_in;
  // Picks out the resolved field where this setting lands, so one table covers nested members such
  // as update.pubkey or metadata.assets_base_url.
  std::function<std::string(const CommandEnvironment&)> read;
};

// Function-local static, so the table is built once on first use and shared by the tests below.
// MH_SITE_URL appears twice because start-up puts that one value both in site_url and in
// presence.site_url, and each destination needs its own check.
const std::vector<SettingCase>& setting_cases() {
  static const std::vector<SettingCase> cases{
      {"MH_MANIFEST_URL", MH_SETTING_MANIFEST_URL, [](auto& e) { return e.manifest_url; }},
      {"MH_SITE_URL", MH_SETTING_SITE_URL, [](auto& e) { return e.site_url; }},
      {"MH_SITE_URL", MH_SETTING_SITE_URL, [](auto& e) { return e.presence.site_url; }},
      {"MH_WEB_DOMAIN", MH_SETTING_WEB_DOMAIN, [](auto& e) { return e.presence.web_domain; }},
      {"MH_CATALOGUE_URL", MH_SETTING_CATALOGUE_URL, [](auto& e) { return e.catalogue_url; }},
      {"MH_UPDATE_URL", MH_SETTING_UPDATE_URL, [](auto& e) { return e.update.endpoint; }},
      {"MH_UPDATE_PUBKEY", MH_SETTING_UPDATE_PUBKEY, [](auto& e) { return e.update.pubkey; }},
      {"MH_FABRIC_URL", MH_SETTING_FABRIC_URL, [](auto& e) { return e.metadata.fabric_base_url; }},
      {"MH_ASSETS_URL", MH_SETTING_ASSETS_URL, [](auto& e) { return e.metadata.assets_base_url; }},
      {"MH_PROFILE_URL", MH_SETTING_PROFILE_URL, [](auto& e) { return e.profile_url; }},
      {"MH_SESSION_URL", MH_SETTING_SESSION_URL, [](auto& e) { return e.session_url; }},
      {"MH_SKIN_TEMPLATE_URL", MH_SETTING_SKIN_TEMPLATE_URL,
       [](auto& e) { return e.skin_template_url; }},
      {"MH_DISCORD_APP_ID", MH_SETTING_DISCORD_APP_ID,
       [](auto& e) { return e.presence.application_id; }},
      {"MH_LINK_DISCORD", MH_SETTING_LINK_DISCORD, [](auto& e) { return e.link_discord; }},
      {"MH_LINK_INSTAGRAM", MH_SETTING_LINK_INSTAGRAM, [](auto& e) { return e.link_instagram; }},
      {"MH_EXTRA_CA", MH_SETTING_EXTRA_CA, [](auto& e) { return e.http.extra_ca_file; }},
  };
  return cases;
}

// An empty lookup means no variable is set, so every destination must hold exactly its compiled-in
// value.
TEST(StartupSettings, WithoutOverridesEverySettingIsTheCompiledInValue) {
  const CommandEnvironment environment = resolve_command_environment(environment_of({}));
  for (const SettingCase& setting : setting_cases()) {
    EXPECT_EQ(setting.read(environment), setting.compiled_in) << setting.variable;
  }
  EXPECT_EQ(environment.metadata.version_manifest_url,
            std::string(MH_SETTING_META_URL) + "/mc/game/version_manifest_v2.json");
}

// Each setting is resolved in an environment holding only its own variable, and each given value
// embeds the variable's name, so a value landing in the wrong field cannot pass.
TEST(StartupSettings, DevelopmentBuildsTakeEachSettingFromItsVariable) {
  if (!dev_overrides_enabled()) GTEST_SKIP() << "release builds compile the overrides out";
  for (const SettingCase& setting : setting_cases()) {
    const std::string value = std::string("given ") + setting.variable;
    const CommandEnvironment environment =
        resolve_command_environment(environment_of({{setting.variable, value}}));
    EXPECT_EQ(setting.read(environment), value) << setting.variable;
  }
  // MH_META_URL is checked separately, through the derived manifest URL, since it has no field of
  // its own in the table.
  const CommandEnvironment environment =
      resolve_command_environment(environment_of({{"MH_META_URL", "http://127.0.0.1:9"}}));
  EXPECT_EQ(environment.metadata.version_manifest_url,
            "http://127.0.0.1:9/mc/game/version_manifest_v2.json");
}

// Both variables are set, yet the resolved fields must still equal the compiled-in values.
TEST(StartupSettings, ReleaseBuildsIgnoreTheVariables) {
  if (dev_overrides_enabled()) GTEST_SKIP() << "development builds honour the overrides";
  const CommandEnvironment environment = resolve_command_environment(
      environment_of({{"MH_SITE_URL", "http://127.0.0.1:9"}, {"MH_EXTRA_CA", "/tmp/ca.pem"}}));
  EXPECT_EQ(environment.site_url, MH_SETTING_SITE_URL);
  EXPECT_EQ(environment.http.extra_ca_file, MH_SETTING_EXTRA_CA);
}

// The updater gets a single-element endpoint list and the same public key that start-up resolved
// for the update commands.
TEST(StartupSettings, TheApplicationsUpdaterUsesTheUpdateCommandsEndpointAndKey) {
  const CommandEnvironment environment = resolve_command_environment(environment_of({}));
  const UpdaterConfig updater = app_updater_config(environment);
  EXPECT_EQ(updater.endpoints, std::vector<std::string>{environment.update.endpoint});
  EXPECT_EQ(updater.pubkey, environment.update.pubkey);
}

// All three variables are given, and APPDATA must win; with only HOME, the folder falls under
// HOME/.local/share. Lookups go through environment_of, so the test process's own environment
// plays no part.
TEST(StartupDataFolder, IsFoundFromTheGivenEnvironmentOnly) {
  const CommandEnvironment appdata = resolve_command_environment(
      environment_of({{"APPDATA", "/roaming"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/p"}}));
  EXPECT_EQ(appdata.data_folder, fs::path("/roaming/Morvenhald"));
  EXPECT_TRUE(appdata.data_folder_found);

  const CommandEnvironment home = resolve_command_environment(environment_of({{"HOME", "/h"}}));
  EXPECT_EQ(home.data_folder, fs::path("/h/.local/share/Morvenhald"));
  EXPECT_TRUE(home.data_folder_found);
}

// With nothing set, the folder is "." and data_folder_found is false, letting callers tell this
// fallback from a real folder.
TEST(StartupDataFolder, WithoutOneIsTheWorkingFolderAndNotFound) {
  const CommandEnvironment none = resolve_command_environment(environment_of({}));
  EXPECT_EQ(none.data_folder, fs::path("."));
  EXPECT_FALSE(none.data_folder_found);
}

// The skip handles platforms without FIFOs at run time, and the #if keeps the POSIX paths from
// compiling there.
TEST(StartupFolders, TheSocketsLieInTheRuntimeFolderWhenOneIsSet) {
  MH_SKIP_UNLESS(MH_TEST_HAS_FIFOS);  // Windows' pipes live under \\.\pipe\ instead
#if MH_TEST_HAS_FIFOS
  // With both variables present, XDG_RUNTIME_DIR wins for the presence socket prefix and for the
  // instance folder.
  const auto given = environment_of({{"XDG_RUNTIME_DIR", "/run/user/7"}, {"TMPDIR", "/var/t"}});
  EXPECT_EQ(resolve_command_environment(given).presence.endpoint_prefix,
            "/run/user/7/discord-ipc-");
  EXPECT_EQ(resolve_instance_folder(given, "/data"), fs::path("/run/user/7"));

  // Without a runtime folder, the prefix falls back to TMPDIR, while the instance folder falls
  // back to the data folder passed in, not to TMPDIR.
  const auto without = environment_of({{"TMPDIR", "/var/t"}});
  EXPECT_EQ(resolve_command_environment(without).presence.endpoint_prefix, "/var/t/discord-ipc-");
  EXPECT_EQ(resolve_instance_folder(without, "/data"), fs::path("/data"));
#endif
}

// A given PATH is passed through verbatim; without one, the opener keeps the default-constructed
// OpenerSettings search path.
TEST(StartupFolders, TheOpenerSearchesTheGivenPath) {
  EXPECT_EQ(
      resolve_command_environment(environment_of({{"PATH", "/opt/bin:/bin"}})).opener.search_path,
      "/opt/bin:/bin");
  EXPECT_EQ(resolve_command_environment(environment_of({})).opener.search_path,
            platform::OpenerSettings{}.search_path);
}

#ifndef _WIN32
// EXPECT_EXIT runs the block in a child process, so set_report_folder is called inside it to make
// the child write into dir. `where` is captured once, so the expected text can be rebuilt exactly
// with panic_message.
TEST(StartupFatalDeathTest, TheCommandsFatalHandlerWritesTheCrashReportAndAborts) {
  const testing::TempDir dir;
  const CommandEnvironment environment = resolve_command_environment(environment_of({}));
  const std::source_location where = std::source_location::current();
  EXPECT_EXIT(
      {
        set_report_folder(dir.path());
        environment.fatal("failed to spawn thread: no room", where);
      },
      ::testing::KilledBySignal(SIGABRT),
      "panicked at .*startup_environment_test\\.cpp:[0-9]+:[0-9]+:\nfailed to spawn thread");
  // Read after the child has died: the report file is the only thing the child leaves behind for
  // the parent to inspect.
  const std::string report = testing::read_file(dir / kCrashReportName);
  EXPECT_NE(report.find(panic_message("failed to spawn thread: no room", where)), std::string::npos)
      << report;
}
#endif

}  // namespace
}  // namespace mh::app
