#pragma once
// The community's own content under the game folder, brought in line with the
// manifest after the game files: the server mods, the interface overlay and the
// resource pack. Each step touches only what the launcher manages.

#include <expected>

#include "base/error.hpp"
#include "game/manifest.hpp"
#include "net/session_context.hpp"
#include "store/store.hpp"

namespace mh::game {

// The install record's entries: "name:sha1" and "path:sha1", in manifest order.
std::vector<std::string> mod_hash_list(const std::vector<ModEntry>& mods);
std::vector<std::string> overlay_hash_list(const std::vector<OverlayEntry>& overlay);

// Each waits on downloads: call from the session's task. `recorded` is the
// install record read at the start of the session.
std::expected<void, CoreError> sync_server_mods(const net::SessionContext& context,
                                                const Manifest& manifest,
                                                const InstallState& recorded);
std::expected<void, CoreError> sync_overlay(const net::SessionContext& context,
                                            const Manifest& manifest, const InstallState& recorded);
std::expected<void, CoreError> sync_resource_pack(const net::SessionContext& context,
                                                  const Manifest& manifest,
                                                  const InstallState& recorded);

}  // namespace mh::game
