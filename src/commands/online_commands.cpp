/*
 * Answers the page's online queries by passing environment URLs and the extra CA file to the
 * online module and turning its answers into JSON. news writes each diagnostic line to standard
 * error as it arrives, then returns the posts. server_status and player_skin answer null when
 * there is nothing to show, and server_status also swallows any exception from the ping.
 * player_skin reads the settings and account files again on each call.
 */
#include "commands/online_commands.hpp"

#include <unistd.h>

#include <exception>

#include "base/fd.hpp"
#include "base/unicode.hpp"
#include "online/news.hpp"
#include "online/ping.hpp"
#include "online/skin.hpp"

namespace mh::commands {

CommandResult news(CommandContext& ctx, const NoArgs&) {
  const online::SiteConfig site{ctx.environment.site_url, ctx.environment.http.extra_ca_file};
  auto posts = online::news(site, [](std::string_view line) {
    // One write, so that the line is never interleaved with another.
    (void)base::write_all(STDERR_FILENO, std::string(line) + "\n");
  });
  return json::to_json(posts);
}

CommandResult server_status(CommandContext&, const ServerStatusArgs& args) {
  // A blank or whitespace-only address, such as "  ", is never pinged; the answer is null at once.
  if (trim_unicode_white_space(args.address).empty()) return nullptr;
  try {
    auto status = online::ping_server(args.address);
    if (!status) return nullptr;
    return json::to_json(*status);
  } catch (const std::exception&) {
    // Whatever went wrong in the ping, the page gets no status.
    return nullptr;
  }
}

CommandResult player_skin(CommandContext& ctx, const NoArgs&) {
  const std::uint64_t now = ctx.now_unix_secs();
  const Settings settings = read_settings(ctx.settings_file());
  const Account account = read_account(ctx.account_file());
  const online::SkinServices services{.profile_url = ctx.environment.profile_url,
                                      .session_url = ctx.environment.session_url,
                                      .template_url = ctx.environment.skin_template_url,
                                      .extra_ca_file = ctx.environment.http.extra_ca_file};
  const online::SkinRequest request{.username = account.username,
                                    .game_root = ctx.game_root(settings),
                                    .cache_path = online::skin_cache_path(ctx.data_folder()),
                                    .now = now};
  // An empty answer from player_skin becomes null, not an error, which keeps the command from ever
  // failing.
  auto skin = online::player_skin(services, request);
  if (!skin) return nullptr;
  return json::to_json(*skin);
}

}  // namespace mh::commands
