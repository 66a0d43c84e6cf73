#pragma once
// The commands that only show what the community's services say: the news
// and the game server's status. Neither ever fails.

#include <string>

#include "app/command.hpp"

namespace mh::app {

struct ServerStatusArgs {
  std::string address;
};

CommandResult news(CommandContext& ctx, const NoArgs& args);
CommandResult server_status(CommandContext& ctx, const ServerStatusArgs& args);

}  // namespace mh::app

namespace mh::json {

template <>
struct RecordTraits<app::ServerStatusArgs> {
  static constexpr std::string_view name = "ServerStatusArgs";
  static constexpr auto fields =
      std::tuple{field("address", &app::ServerStatusArgs::address, Presence::Required)};
};

}  // namespace mh::json
