/*
 * Runs the mod catalogue commands. Search and install each open a fresh catalogue client from the
 * environment's HTTP settings and catalogue URL. Install, removal and the listing read the
 * settings file anew on every call to resolve the game root. Errors from the online module become
 * their formatted text.
 */
#include "commands/catalogue_commands.hpp"

#include "online/installed.hpp"
#include "online/playermods.hpp"

namespace mh::commands {
namespace {

// The installation's catalogue base with a fresh client: each run its own.
std::expected<online::Catalogue, CoreError> open_catalogue(const CommandContext& ctx) {
  auto client = online::catalogue_client(ctx.environment.http);
  // The client's failure passes up as a CoreError, so each caller formats it the same way as its
  // own errors.
  if (!client) return std::unexpected(std::move(client.error()));
  return online::Catalogue{std::move(*client), ctx.environment.catalogue_url};
}

}  // namespace

CommandResult mod_search(CommandContext& ctx, const ModSearchArgs& args) {
  auto catalogue = open_catalogue(ctx);
  if (!catalogue) return std::unexpected(format_core_error(catalogue.error()));
  auto hits = online::mod_search(*catalogue, args.query, args.kind, args.offset);
  if (!hits) return std::unexpected(format_core_error(hits.error()));
  return json::to_json(*hits);
}

CommandResult mod_install(CommandContext& ctx, const ModInstallArgs& args) {
  auto catalogue = open_catalogue(ctx);
  if (!catalogue) return std::unexpected(format_core_error(catalogue.error()));
  const fs::path root = ctx.game_root(read_settings(ctx.settings_file()));
  auto installed = online::mod_install(*catalogue, root,
                                       {args.project_id, args.title, args.icon_url, args.kind});
  if (!installed) return std::unexpected(format_core_error(installed.error()));
  // The install's result goes back unchanged as the command's JSON.
  return *installed;
}

CommandResult mod_remove(CommandContext& ctx, const ModRemoveArgs& args) {
  const fs::path root = ctx.game_root(read_settings(ctx.settings_file()));
  if (auto removed = online::mod_remove(root, args.project_id); !removed) {
    return std::unexpected(format_core_error(removed.error()));
  }
  return nullptr;
}

CommandResult mods_installed(CommandContext& ctx, const NoArgs&) {
  const fs::path root = ctx.game_root(read_settings(ctx.settings_file()));
  // The catalogue is handed over as a factory, so one is opened only if mods_installed calls it. A
  // failed open gives nullopt rather than an error, and the command has no error path of its own.
  auto items = online::mods_installed(root, ctx.data_folder(), [&ctx] {
    auto catalogue = open_catalogue(ctx);
    return catalogue ? std::optional(std::move(*catalogue)) : std::nullopt;
  });
  return json::to_json(items);
}

}  // namespace mh::commands
