#include "commands/online_commands.hpp"

#include <unistd.h>

#include <exception>

#include "base/fd.hpp"
#include "base/unicode.hpp"
#include "online/news.hpp"
#include "online/ping.hpp"

namespace mh::app {

CommandResult news(CommandContext& ctx, const NoArgs&) {
  const online::SiteConfig site{ctx.environment.site_url, ctx.environment.http.extra_ca_file};
  auto posts = online::news(site, [](std::string_view line) {
    // One write, so that the line is never interleaved with another.
    (void)base::write_all(STDERR_FILENO, std::string(line) + "\n");
  });
  return json::to_json(posts);
}

CommandResult server_status(CommandContext&, const ServerStatusArgs& args) {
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

}  // namespace mh::app
