#pragma once
// Whether a text may be used as the player's in-game name.

#include <expected>
#include <string>
#include <string_view>

namespace mh {

// Success, or exactly one of the rule's Turkish messages. Only judges: callers
// keep using their own text.
std::expected<void, std::string> check_player_name(std::string_view name);

}  // namespace mh
