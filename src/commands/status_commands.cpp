/*
 * Answers the install status. It builds a session under the settings' game root, fetches the
 * manifest through it, and decides from the manifest, the session's root and its target platform.
 * Either failure becomes the error's display text.
 */
#include "commands/status_commands.hpp"

#include "game/manifest.hpp"
#include "game/status.hpp"
#include "net/progress.hpp"
#include "net/session_context.hpp"

namespace mh::commands {

CommandResult check_status(CommandContext& ctx, const NoArgs&) {
  const Settings settings = read_settings(ctx.settings_file());
  auto session = net::new_session_context(
      ctx.game_root(settings), net::progress_event_sink(ctx.shell), ctx.environment.http);
  if (!session) return std::unexpected(format_core_error(session.error()));

  auto manifest = game::fetch_manifest(*session, ctx.environment.manifest_url);
  if (!manifest) return std::unexpected(format_core_error(manifest.error()));

  return json::to_json(game::decide_status(*manifest, session->game_root, session->target));
}

}  // namespace mh::commands
