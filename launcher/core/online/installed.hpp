#pragma once
// The installed listing: the jars in the mods folder the player did not
// install from the catalogue (named through the catalogue by their digests and
// the lookup cache sistem-modlari.json), then the player's registry.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "online/modrinth.hpp"

namespace mh::online {

namespace fs = std::filesystem;

struct InstalledItem {
  std::string title;
  std::string file;
  bool system = false;
  std::string project_id;
  std::optional<std::string> icon_url;
  std::string folder;
  bool operator==(const InstalledItem&) const = default;
};

// What the catalogue said about one jar.
struct KnownJar {
  std::string project_id;
  std::string title;
  std::optional<std::string> icon_url;
  bool operator==(const KnownJar&) const = default;
};

// The lookup cache, by lower-case SHA-1.
using LookupCache = std::map<std::string, KnownJar, std::less<>>;

struct JarMatch {
  std::string digest;
  KnownJar project;
  bool operator==(const JarMatch&) const = default;
};

fs::path lookup_cache_path(const fs::path& data_folder);
// Never fails: anything unreadable is an empty cache.
LookupCache read_lookup_cache(const fs::path& path);
std::string lookup_cache_text(const LookupCache& cache);
// Failures are the caller's to ignore.
std::expected<void, CoreError> write_lookup_cache(const LookupCache& cache, const fs::path& path);

std::string title_from_jar_name(std::string_view name);

// Whether the name counts as a jar: four bytes or more ending in ".jar".
bool is_jar_name(std::string_view name);

struct ForeignJar {
  // The name as text (ill-formed parts replaced), and as it is on disk.
  std::string name;
  std::string disk_name;
  bool operator==(const ForeignJar&) const = default;
};

// The entries of the mods folder that count as jars outside `recorded` (file
// names of registry entries), in ascending byte order of their names.
std::vector<ForeignJar> foreign_jars(const fs::path& mods_folder,
                                     const std::vector<std::string>& recorded);

// The SHA-1 of each (regular files only, links followed), "" where one cannot
// be hashed; hashed in parallel.
std::vector<std::string> jar_digests(const fs::path& mods_folder,
                                     const std::vector<ForeignJar>& jars);

// The compact POST body of a digest lookup.
std::string version_files_body(const std::vector<std::string>& digests);
std::string projects_url(std::string_view base, const std::vector<std::string>& project_ids);

// Asks the catalogue which projects the digests belong to.
std::expected<std::vector<JarMatch>, CoreError> identify_jars(
    const Catalogue& catalogue, const std::vector<std::string>& digests);

// How the listing reaches the catalogue: none when no client can be built.
using CatalogueMaker = std::function<std::optional<Catalogue>()>;

std::vector<InstalledItem> mods_installed(const fs::path& game_root, const fs::path& data_folder,
                                          const CatalogueMaker& catalogue);

}  // namespace mh::online

namespace mh::json {

template <>
struct RecordTraits<online::InstalledItem> {
  static constexpr std::string_view name = "InstalledItem";
  static constexpr auto fields = std::tuple{
      field("title", &online::InstalledItem::title),
      field("file", &online::InstalledItem::file),
      field("system", &online::InstalledItem::system),
      field("projectId", &online::InstalledItem::project_id),
      field("iconUrl", &online::InstalledItem::icon_url),
      field("folder", &online::InstalledItem::folder),
  };
};

}  // namespace mh::json
