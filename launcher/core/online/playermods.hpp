#pragma once
// The player's content registry (player-mods.json in the game folder): what
// the player installed from the catalogue, and the two commands that change
// it. Only files the registry names are ever deleted.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "online/modrinth.hpp"

namespace mh::online {

namespace fs = std::filesystem;

struct PlayerModEntry {
  std::string project_id;
  std::string version_id;
  std::string title;
  std::string file;
  std::string sha1;
  std::optional<std::string> icon_url;
  std::string folder{"mods"};
  bool operator==(const PlayerModEntry&) const = default;
};

struct PlayerRegistry {
  std::vector<PlayerModEntry> mods;
  bool operator==(const PlayerRegistry&) const = default;
};

// What one catalogue version gives an install.
struct CatalogueFile {
  std::string version_id;
  std::string filename;
  std::string url;
  std::string sha1;
  bool operator==(const CatalogueFile&) const = default;
};

struct InstallRequest {
  std::string project_id;
  std::string title;
  std::optional<std::string> icon_url;
  ContentKind kind = ContentKind::Mod;
};

fs::path player_registry_path(const fs::path& game_root);

// Never fails: anything unreadable is an empty registry.
PlayerRegistry read_player_registry(const fs::path& path);
// The registry of the game root, read while no command is changing it.
PlayerRegistry read_player_registry_of(const fs::path& game_root);
// Pretty JSON written directly over the file; the system's error otherwise.
std::expected<void, CoreError> write_player_registry(const std::vector<PlayerModEntry>& entries,
                                                     const fs::path& path);

// Replaces the first entry of the same project in place (returning its file
// name when that differs from the new one), or appends.
std::optional<std::string> upsert_entry(PlayerRegistry& registry, PlayerModEntry entry);
std::optional<PlayerModEntry> remove_entry(PlayerRegistry& registry, std::string_view project_id);

// A file name that stays in its folder: not empty, not "." or "..", none of
// "/", "\" and ":", and no control character.
bool is_plain_file_name(std::string_view name);

// Where a registry entry's file is, when its folder is one of the three
// content folders and its file a plain name; none otherwise.
std::optional<fs::path> entry_file_path(const fs::path& game_root, std::string_view folder,
                                        std::string_view file);

// The file of a usable catalogue version, or none.
std::optional<CatalogueFile> read_version_file(const json::Value& version);
// The usable versions of a version-list answer, in its order.
std::vector<CatalogueFile> read_version_files(std::string_view body);

std::string version_query_url(std::string_view base, std::string_view project_id, ContentKind kind);

// Whether `url` names the http or https protocol.
bool is_http_url(std::string_view url);

// Installs the first usable version's file into the kind's folder and records
// it; the failure otherwise (shown to the player as format_core_error gives it).
std::expected<std::string, CoreError> mod_install(const Catalogue& catalogue,
                                                  const fs::path& game_root,
                                                  const InstallRequest& request);

// Forgets the project and deletes its file; the failure otherwise.
std::expected<void, CoreError> mod_remove(const fs::path& game_root, std::string_view project_id);

}  // namespace mh::online

namespace mh::json {

template <>
struct RecordTraits<online::PlayerModEntry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields = std::tuple{
      field("projectId", &online::PlayerModEntry::project_id, Presence::Required),
      field("versionId", &online::PlayerModEntry::version_id, Presence::Required),
      field("title", &online::PlayerModEntry::title, Presence::Required),
      field("file", &online::PlayerModEntry::file, Presence::Required),
      field("sha1", &online::PlayerModEntry::sha1, Presence::Required),
      field("iconUrl", &online::PlayerModEntry::icon_url),
      field("folder", &online::PlayerModEntry::folder),
  };
};

template <>
struct RecordTraits<online::PlayerRegistry> {
  static constexpr std::string_view name = "Registry";
  static constexpr auto fields = std::tuple{
      field("mods", &online::PlayerRegistry::mods),
  };
};

}  // namespace mh::json
