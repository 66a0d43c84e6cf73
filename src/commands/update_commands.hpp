#pragma once
// The self-update commands: whether a newer launcher exists, and installing it.

#include <string_view>

#include "commands/command.hpp"

namespace mh::commands {

inline constexpr std::string_view kUpdateProgressEvent = "mh://update-progress";

// Never rejects: a check that cannot be made answers `offline` true and writes
// one line to standard error.
CommandResult check_update(CommandContext& ctx, const NoArgs& args);

// Checks again, downloads with "mh://update-progress" events, verifies the
// signature, replaces the launcher's executable and asks for a restart.
CommandResult install_update(CommandContext& ctx, const NoArgs& args);

}  // namespace mh::commands
