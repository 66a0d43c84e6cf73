/*
 * Declares the catalogue command bodies, their argument records and the record traits. The traits
 * map each JSON key to a member and say whether it must be present; decode_args builds the records
 * from them.
 */
#pragma once
// The catalogue commands: search, install, remove and the installed listing.

#include <optional>
#include <string>

#include "commands/command.hpp"
#include "online/modrinth.hpp"

namespace mh::commands {

struct ModSearchArgs {
  std::string query;
  std::string kind;
  // The default of 0 is never used by decoding: the trait marks offset Required, so a call without
  // it fails as a missing key.
  std::uint32_t offset = 0;
};

struct ModInstallArgs {
  std::string project_id;
  std::string title;
  std::optional<std::string> icon_url;
  // Mod is the member's default, but the kind key is Required, so a caller must always send it.
  online::ContentKind kind = online::ContentKind::Mod;
};

struct ModRemoveArgs {
  std::string project_id;
};

CommandResult mod_search(CommandContext& ctx, const ModSearchArgs& args);
CommandResult mod_install(CommandContext& ctx, const ModInstallArgs& args);
CommandResult mod_remove(CommandContext& ctx, const ModRemoveArgs& args);
CommandResult mods_installed(CommandContext& ctx, const NoArgs& args);

}  // namespace mh::commands

namespace mh::json {

template <>
struct RecordTraits<commands::ModSearchArgs> {
  static constexpr std::string_view name = "ModSearchArgs";
  static constexpr auto fields = std::tuple{
      field("query", &commands::ModSearchArgs::query, Presence::Required),
      field("kind", &commands::ModSearchArgs::kind, Presence::Required),
      field("offset", &commands::ModSearchArgs::offset, Presence::Required),
  };
};

template <>
struct RecordTraits<commands::ModInstallArgs> {
  static constexpr std::string_view name = "ModInstallArgs";
  // The JSON keys are camelCase, projectId and iconUrl, while the members are snake_case; these
  // fields map one to the other.
  static constexpr auto fields = std::tuple{
      field("projectId", &commands::ModInstallArgs::project_id, Presence::Required),
      field("title", &commands::ModInstallArgs::title, Presence::Required),
      // Missing or null: no icon.
      field("iconUrl", &commands::ModInstallArgs::icon_url),
      field("kind", &commands::ModInstallArgs::kind, Presence::Required),
  };
};

template <>
struct RecordTraits<commands::ModRemoveArgs> {
  static constexpr std::string_view name = "ModRemoveArgs";
  // Removal needs only the project id, because mod_remove works on the game root, which the
  // command resolves itself.
  static constexpr auto fields =
      std::tuple{field("projectId", &commands::ModRemoveArgs::project_id, Presence::Required)};
};

}  // namespace mh::json
