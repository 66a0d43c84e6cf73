#pragma once
// The catalogue commands: search, install, remove and the installed listing.

#include <optional>
#include <string>

#include "app/command.hpp"
#include "online/modrinth.hpp"

namespace mh::app {

struct ModSearchArgs {
  std::string query;
  std::string kind;
  std::uint32_t offset = 0;
};

struct ModInstallArgs {
  std::string project_id;
  std::string title;
  std::optional<std::string> icon_url;
  online::ContentKind kind = online::ContentKind::Mod;
};

struct ModRemoveArgs {
  std::string project_id;
};

CommandResult mod_search(CommandContext& ctx, const ModSearchArgs& args);
CommandResult mod_install(CommandContext& ctx, const ModInstallArgs& args);
CommandResult mod_remove(CommandContext& ctx, const ModRemoveArgs& args);
CommandResult mods_installed(CommandContext& ctx, const NoArgs& args);

}  // namespace mh::app

namespace mh::json {

template <>
struct RecordTraits<app::ModSearchArgs> {
  static constexpr std::string_view name = "ModSearchArgs";
  static constexpr auto fields = std::tuple{
      field("query", &app::ModSearchArgs::query, Presence::Required),
      field("kind", &app::ModSearchArgs::kind, Presence::Required),
      field("offset", &app::ModSearchArgs::offset, Presence::Required),
  };
};

template <>
struct RecordTraits<app::ModInstallArgs> {
  static constexpr std::string_view name = "ModInstallArgs";
  static constexpr auto fields = std::tuple{
      field("projectId", &app::ModInstallArgs::project_id, Presence::Required),
      field("title", &app::ModInstallArgs::title, Presence::Required),
      // Missing or null: no icon.
      field("iconUrl", &app::ModInstallArgs::icon_url),
      field("kind", &app::ModInstallArgs::kind, Presence::Required),
  };
};

template <>
struct RecordTraits<app::ModRemoveArgs> {
  static constexpr std::string_view name = "ModRemoveArgs";
  static constexpr auto fields =
      std::tuple{field("projectId", &app::ModRemoveArgs::project_id, Presence::Required)};
};

}  // namespace mh::json
