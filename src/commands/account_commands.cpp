/*
 * Adapts the three account commands to the online module. Each builds the site configuration from
 * the environment's site URL and extra CA file and passes the data folder. A failure's CoreError
 * becomes its formatted text.
 */
#include "commands/account_commands.hpp"

#include "online/auth.hpp"

namespace mh::commands {
namespace {

online::SiteConfig site_of(const CommandContext& ctx) {
  return {ctx.environment.site_url, ctx.environment.http.extra_ca_file};
}

}  // namespace

CommandResult login(CommandContext& ctx, const LoginArgs& args) {
  auto result = online::login(site_of(ctx), ctx.data_folder(),
                              online::LoginRequest{args.username, args.password, args.code});
  if (!result) return std::unexpected(format_core_error(result.error()));
  return json::to_json(*result);
}

CommandResult account_status(CommandContext& ctx, const NoArgs&) {
  return json::to_json(online::account_status(site_of(ctx), ctx.data_folder()));
}

CommandResult logout(CommandContext& ctx, const NoArgs&) {
  if (auto done = online::logout(site_of(ctx), ctx.data_folder()); !done) {
    return std::unexpected(format_core_error(done.error()));
  }
  // A successful sign-out answers JSON null.
  return nullptr;
}

}  // namespace mh::commands
