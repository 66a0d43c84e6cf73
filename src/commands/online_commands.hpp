#pragma once
// The commands that only show what outside services say: the news, the game
// server's status and the player's skin. None of them ever fails.

#include <string>

#include "commands/command.hpp"

namespace mh::commands {

struct ServerStatusArgs {
  std::string address;
};

CommandResult news(CommandContext& ctx, const NoArgs& args);
CommandResult server_status(CommandContext& ctx, const ServerStatusArgs& args);
// The signed-in player's skin as {dataUri, premium, slim}, or null; never fails.
CommandResult player_skin(CommandContext& ctx, const NoArgs& args);

}  // namespace mh::commands

namespace mh::json {

template <>
struct RecordTraits<commands::ServerStatusArgs> {
  static constexpr std::string_view name = "ServerStatusArgs";
  static constexpr auto fields =
      std::tuple{field("address", &commands::ServerStatusArgs::address, Presence::Required)};
};

}  // namespace mh::json
