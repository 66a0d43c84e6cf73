/*
 * Reads start-up's inputs through an EnvironmentLookup and turns them into the values each command
 * receives. process_environment supplies the lookup, which is getenv on Linux and a platform call
 * on Windows. resolve_command_environment uses it to resolve the data folder, every installation
 * setting, the opener's PATH and the presence endpoint prefix. It also routes the commands' fatal
 * handler to panic. app_updater_config and resolve_instance_folder then derive further values from
 * that result.
 */
#include "app/startup_environment.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "app/panic.hpp"
#include "game/metadata.hpp"
#include "online/discord.hpp"
#include "platform/single_instance.hpp"
#include "store/store.hpp"
#ifdef _WIN32
#include "platform/win32/environment.hpp"
#endif

namespace mh::app {
namespace {

// A null from the lookup becomes nullopt, so an unset variable stays distinct from one set to
// empty. The text is copied out so the result never depends on the returned pointer staying valid.
std::optional<std::string> variable(const EnvironmentLookup& environment, const char* name) {
  const char* value = environment(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Each variable is passed as set or unset, and resolve_data_dir chooses among them; an empty
// result becomes "." with data_folder_found false.
std::optional<std::filesystem::path> data_folder_of(const EnvironmentLookup& environment) {
  return resolve_data_dir({.appdata = variable(environment, "APPDATA"),
                           .xdg_data_home = variable(environment, "XDG_DATA_HOME"),
                           .home = variable(environment, "HOME")});
}

// The opener is looked up in, and started with, the launcher's own PATH.
platform::OpenerSettings opener_of(const EnvironmentLookup& environment) {
  platform::OpenerSettings opener;
  // With PATH unset, search_path keeps OpenerSettings' default.
  if (auto path = variable(environment, "PATH")) opener.search_path = std::move(*path);
  return opener;
}

}  // namespace

EnvironmentLookup process_environment() {
#ifdef _WIN32
  return [](const char* name) { return platform::win32::environment_variable(name); };
#else
  return [](const char* name) -> const char* { return std::getenv(name); };
#endif
}

std::vector<std::string> process_arguments(int argc, char** argv) {
#ifdef _WIN32
  // The narrow argv is the ANSI code page's; the wide command line holds all.
  (void)argc;
  (void)argv;
  return platform::win32::command_line_arguments();
#else
  // Every entry is kept, argv[0] included, so has_flag in run starts its search at index 1.
  return {argv, argv + argc};
#endif
}

commands::CommandEnvironment resolve_command_environment(const EnvironmentLookup& environment) {
  const auto setting = [&environment](InstallSetting which) {
    return install_setting(which, environment);
  };
  // Resolved once and read for both data_folder and data_folder_found, so the two fields always
  // agree.
  const std::optional<std::filesystem::path> data_folder = data_folder_of(environment);
  // SiteUrl is read twice, for site_url and for presence.site_url. fatal replaces the default
  // abort with panic, so a command's fatal error produces the crash report.
  return commands::CommandEnvironment{
      .data_folder = data_folder.value_or("."),
      .manifest_url = setting(InstallSetting::ManifestUrl),
      .http = {.extra_ca_file = setting(InstallSetting::ExtraCa)},
      .site_url = setting(InstallSetting::SiteUrl),
      .catalogue_url = setting(InstallSetting::CatalogueUrl),
      .update = {.endpoint = setting(InstallSetting::UpdateUrl),
                 .pubkey = setting(InstallSetting::UpdatePubkey)},
      .data_folder_found = data_folder.has_value(),
      .opener = opener_of(environment),
      .link_discord = setting(InstallSetting::LinkDiscord),
      .link_instagram = setting(InstallSetting::LinkInstagram),
      .profile_url = setting(InstallSetting::ProfileUrl),
      .session_url = setting(InstallSetting::SessionUrl),
      .skin_template_url = setting(InstallSetting::SkinTemplateUrl),
      .presence = {.application_id = setting(InstallSetting::DiscordAppId),
                   .web_domain = setting(InstallSetting::WebDomain),
                   .site_url = setting(InstallSetting::SiteUrl),
                   .endpoint_prefix = online::presence_endpoint_prefix(environment)},
      .metadata = {.version_manifest_url =
                       game::version_manifest_url(setting(InstallSetting::MetaUrl)),
                   .fabric_base_url = setting(InstallSetting::FabricUrl),
                   .assets_base_url = setting(InstallSetting::AssetsUrl)},
      .fatal = [](std::string_view text, const std::source_location& where) { panic(text, where); },
  };
}

#ifndef _WIN32
// An unset XDG_RUNTIME_DIR reaches instance_folder as nullopt.
std::filesystem::path resolve_instance_folder(const EnvironmentLookup& environment,
                                              const std::filesystem::path& data_folder) {
  return platform::instance_folder(variable(environment, "XDG_RUNTIME_DIR"), data_folder);
}
#endif

// The single listed endpoint means the application configuration checks the same address and key
// as the update commands.
UpdaterConfig app_updater_config(const commands::CommandEnvironment& environment) {
  return {.endpoints = {environment.update.endpoint}, .pubkey = environment.update.pubkey};
}

}  // namespace mh::app
