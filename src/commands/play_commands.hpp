#pragma once
// The play command: one launch at a time, the session, the Java process and
// its watcher.

#include <expected>
#include <functional>
#include <string_view>

#include "commands/command.hpp"
#include "game/session.hpp"
#include "net/session_context.hpp"

namespace mh::commands {

inline constexpr std::string_view kGameAlreadyOpen = "Oyun zaten açık.";
inline constexpr std::string_view kSignInFirst = "Önce giriş yapmanız gerekiyor.";

// How play obtains its launch plan.
using SessionRunner = std::function<std::expected<game::LaunchPlan, CoreError>(
    const net::SessionContext&, std::string_view manifest_url, const game::LaunchOptions&)>;

// Claims the game, runs `run_session` and starts the game with the plan it
// answers; null once the game process runs, or one error text. Every failure
// after the claim gives the game back. Waits for the session: runs as a task.
CommandResult play_with_session(CommandContext& ctx, const SessionRunner& run_session);

// play_with_session with the install/update session against the metadata
// sources of the environment.
CommandResult play(CommandContext& ctx, const NoArgs& args);

}  // namespace mh::commands
