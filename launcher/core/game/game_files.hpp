#pragma once
// The two files the game reads from its folder that every launch rewrites:
// options.txt (the active resource pack) and servers.dat (the server list),
// and the JVM flags the launcher adds for the community's mods.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "game/session.hpp"

namespace mh::game {

struct ServerListEntry {
  std::string name;
  std::string ip;
  bool accept_textures = true;
};

// Makes the community pack the one active pack; the player's other lines stay.
std::expected<void, CoreError> update_options_txt(const std::filesystem::path& game_folder,
                                                  std::string_view pack_name);

// servers.dat holding exactly `entry`, replaced through a temporary sibling.
std::expected<void, CoreError> write_servers_dat(const std::filesystem::path& game_folder,
                                                 const ServerListEntry& entry);

// Appends a named tag's header: the tag id, the name's length (u16 big-endian)
// and its bytes.
void write_nbt_name(std::vector<std::uint8_t>& buffer, std::uint8_t tag_id,
                    std::string_view name);

// The kiosk property, the token property, then the options' JVM arguments.
std::vector<std::string> extra_jvm_flags(const LaunchOptions& options);

}  // namespace mh::game
