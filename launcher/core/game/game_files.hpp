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

// The text options.txt becomes: every line beginning with "resourcePacks:"
// replaced by the one naming the pack (appended when there is none), line
// endings made line feeds, a final line feed added. Lines are bytes: nothing is
// decoded, so a file in another encoding keeps its other lines.
std::string options_txt_with_pack(std::string_view old_text, std::string_view pack_name);

// servers.dat's bytes for `entry`: uncompressed NBT, strings in Java's modified
// UTF-8 (NUL as C0 80, characters beyond U+FFFF as two 3-byte surrogates,
// ill-formed bytes as U+FFFD). A string over 65,535 bytes is the file kind of
// the error, naming `file`.
std::expected<std::vector<std::uint8_t>, CoreError> servers_dat_bytes(
    const ServerListEntry& entry, const std::filesystem::path& file);

// servers.dat holding exactly `entry`, replaced through a temporary sibling.
std::expected<void, CoreError> write_servers_dat(const std::filesystem::path& game_folder,
                                                 const ServerListEntry& entry);

// Appends a named tag's header: the tag id, the name's length (u16 big-endian)
// and its bytes in modified UTF-8. A name beyond 65,535 bytes is cut to the
// whole characters that fit (the launcher's own names are short constants).
void write_nbt_name(std::vector<std::uint8_t>& buffer, std::uint8_t tag_id, std::string_view name);

// The kiosk property, the token property, then the options' JVM arguments.
std::vector<std::string> extra_jvm_flags(const LaunchOptions& options);

}  // namespace mh::game
