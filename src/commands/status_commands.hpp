#pragma once
// The install status command: fetches the manifest and answers whether the
// pack must be installed, updated or can be played.

#include "commands/command.hpp"

namespace mh::commands {

// Runs as a task: its hashing, folder walks and the server connect block the
// worker it runs on. Rejects only when the HTTP client cannot be built or the
// manifest cannot be fetched or read, with the error's display text.
CommandResult check_status(CommandContext& ctx, const NoArgs& args);

}  // namespace mh::commands
