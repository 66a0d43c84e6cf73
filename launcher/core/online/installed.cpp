/*
 * Builds the installed-content listing from two sources: jars in the mods folder that the player
 * registry does not record, followed by the registry's own entries. mods_installed drives the
 * path. It gathers the foreign jars and hashes them in parallel, then looks each digest up in a
 * JSON lookup cache on disk. Only digests missing from that cache go to the catalogue, first as a
 * POST to version_files and then as one fetch of the matched projects. New matches are merged into
 * the cache and written back before the items are built, and a jar the catalogue cannot name gets
 * a title made from its file name.
 */
#include "online/installed.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <set>

#include "base/fd.hpp"
#include "base/unicode.hpp"
#include "files/hash.hpp"
#include "files/replace.hpp"
#include "online/playermods.hpp"
#include "store/store.hpp"

namespace mh::online {
namespace {

constexpr std::string_view kCacheName = "sistem-modlari.json";
// The single top-level key of the cache file; its object maps each digest to a [project id, title,
// icon] array.
constexpr std::string_view kCacheKey = "kayitlar";

// Lowers only ASCII A to Z and leaves every other byte as is, so UTF-8 sequences pass through
// unchanged. It brings digests to the lower-case form the cache is keyed by.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A missing member and a value of any kind other than string both give none, so a number or null
// in an answer counts as absent.
std::optional<std::string> text_of(const json::Value* value) {
  if (value == nullptr || value->kind != json::Kind::String) return std::nullopt;
  return value->text;
}

// [id, title, icon or null], or none.
std::optional<KnownJar> read_known(const json::Value& value) {
  // Any other shape, such as a two-element array or an icon that is a number, rejects the entry,
  // and read_cache_object then discards the whole cache.
  if (value.kind != json::Kind::Array || value.items.size() != 3) return std::nullopt;
  const json::Value& id = value.items[0];
  const json::Value& title = value.items[1];
  const json::Value& icon = value.items[2];
  if (id.kind != json::Kind::String || title.kind != json::Kind::String) return std::nullopt;
  if (icon.kind != json::Kind::String && icon.kind != json::Kind::Null) return std::nullopt;
  KnownJar known{id.text, title.text, std::nullopt};
  if (icon.kind == json::Kind::String) known.icon_url = icon.text;
  return known;
}

// Reads {kCacheKey: {digest: [id, title, icon], ...}} and ignores members other than kCacheKey. A
// repeated kCacheKey, a non-object value under it or any malformed entry makes the result none.
std::optional<LookupCache> read_cache_object(const json::Value& root) {
  const json::Value* entries = nullptr;
  for (const json::Member& member : root.members) {
    if (member.key != kCacheKey) continue;
    if (entries != nullptr) return std::nullopt;  // given twice
    entries = &member.value;
  }
  LookupCache cache;
  // A root without the key is a valid, empty cache rather than an error.
  if (entries == nullptr) return cache;
  if (entries->kind != json::Kind::Object) return std::nullopt;
  for (const json::Member& member : entries->members) {
    auto known = read_known(member.value);
    if (!known) return std::nullopt;
    // A digest given twice: the later member counts.
    cache.insert_or_assign(member.key, std::move(*known));
  }
  return cache;
}

// (lower-case digest, project id) pairs of a version_files answer.
std::vector<std::pair<std::string, std::string>> read_pairs(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto answer = parse_answer(body);
  // The answer is an object keyed by digest; a parse failure or any other shape yields no pairs.
  if (!answer || answer->kind != json::Kind::Object) return pairs;
  for (const json::Member& member : answer->members) {
    if (member.value.kind != json::Kind::Object) continue;
    // Versions without a string project_id are skipped. The key is lowered so it matches the cache
    // and the lowered digests that were sent.
    if (auto id = text_of(member.value.find("project_id"))) {
      pairs.emplace_back(ascii_lower(member.key), std::move(*id));
    }
  }
  return pairs;
}

struct CatalogueProject {
  std::string id;
  std::string title;
  std::optional<std::string> icon_url;
};

// Reads the array answer of the projects request. Items without a string id and title are dropped,
// and an empty icon_url counts as no icon.
std::vector<CatalogueProject> read_projects(std::string_view body) {
  std::vector<CatalogueProject> projects;
  auto answer = parse_answer(body);
  if (!answer || answer->kind != json::Kind::Array) return projects;
  for (const json::Value& item : answer->items) {
    if (item.kind != json::Kind::Object) continue;
    auto id = text_of(item.find("id"));
    auto title = text_of(item.find("title"));
    if (!id || !title) continue;
    CatalogueProject project{std::move(*id), std::move(*title), std::nullopt};
    if (auto icon = text_of(item.find("icon_url")); icon && !icon->empty()) {
      project.icon_url = std::move(*icon);
    }
    projects.push_back(std::move(project));
  }
  return projects;
}

// Sends the body as JSON with the body capped at kCatalogueAnswerCap. A failed send becomes a
// network CoreError carrying only the transport text.
std::expected<std::string, CoreError> catalogue_post(const Catalogue& catalogue, std::string url,
                                                     std::string body) {
  auto answer =
      catalogue.client->send_and_wait(net::HttpRequest{.url = std::move(url),
                                                       .post_body = std::move(body),
                                                       .content_type = "application/json",
                                                       .max_body_bytes = kCatalogueAnswerCap});
  if (!answer) return std::unexpected(CoreError::network(std::move(answer.error().text)));
  return std::move(answer->body);
}

// Every foreign jar becomes a system item in the mods folder. An empty digest means the jar could
// not be hashed; it is never looked up, so such a jar always takes its title from its file name.
// Otherwise a cached project supplies the title, id and icon.
InstalledItem item_for_jar(const ForeignJar& jar, const std::string& digest,
                           const LookupCache& cache) {
  InstalledItem item{.title = {}, .file = jar.name, .system = true, .folder = "mods"};
  auto known = digest.empty() ? cache.end() : cache.find(digest);
  if (known != cache.end()) {
    item.title = known->second.title;
    item.project_id = known->second.project_id;
    item.icon_url = known->second.icon_url;
  } else {
    item.title = title_from_jar_name(jar.name);
  }
  return item;
}

}  // namespace

fs::path lookup_cache_path(const fs::path& data_folder) {
  return data_folder / kCacheName;
}

// Any failure gives an empty cache: an unreadable file, bad JSON, or an object that
// read_cache_object rejects as a whole.
LookupCache read_lookup_cache(const fs::path& path) {
  auto bytes = files::read_whole_file(path);
  if (!bytes) return {};
  // Repeated digests are allowed (the later counts); a repeated kayitlar is not.
  auto root = json::parse(*bytes, json::Limits{.allow_duplicate_keys = true});
  if (!root) return {};
  const json::Value* object = &*root;
  // A one-element array wrapping the object is also accepted; an empty or longer array counts as
  // no cache.
  if (root->kind == json::Kind::Array) {
    if (root->items.empty()) return {};
    if (root->items.size() != 1) return {};
    object = &root->items.front();
  }
  if (object->kind != json::Kind::Object) return {};
  return read_cache_object(*object).value_or(LookupCache{});
}

// Writes the shape read_cache_object reads. The map is ordered, so entries come out in ascending
// digest order and the same cache always gives the same text.
std::string lookup_cache_text(const LookupCache& cache) {
  json::ordered_json entries = json::ordered_json::object();
  for (const auto& [digest, known] : cache) {
    entries[digest] =
        json::ordered_json::array({known.project_id, known.title, json::to_json(known.icon_url)});
  }
  json::ordered_json root = json::ordered_json::object();
  root[std::string(kCacheKey)] = std::move(entries);
  return json::pretty(root);
}

// Its failure is returned to the caller, and mods_installed ignores it.
std::expected<void, CoreError> write_lookup_cache(const LookupCache& cache, const fs::path& path) {
  return files::write_file_directly(path, lookup_cache_text(cache));
}

// Example: "sodium-fabric-0.6.jar" loses ".jar" and is cut before the first digit to
// "sodium-fabric-". It then loses the trailing '-' and becomes "sodium fabric". A name that starts
// with a digit, such as "1.2.jar", cuts to nothing and comes back as "1.2" with its separators
// kept.
std::string title_from_jar_name(std::string_view name) {
  std::string_view base = name;
  while (base.ends_with(".jar")) base.remove_suffix(4);
  // With no digit, find gives npos, which min turns into the full length, so nothing is cut.
  std::string_view cut = base.substr(0, std::min(base.find_first_of("0123456789"), base.size()));
  // Strips the separators left between the name and the version, so "mod_+1" ends as "mod".
  while (!cut.empty() && std::string_view("-_.+").find(cut.back()) != std::string_view::npos) {
    cut.remove_suffix(1);
  }
  if (cut.empty()) return std::string(base);
  std::string title(cut);
  std::ranges::replace(title, '-', ' ');
  std::ranges::replace(title, '_', ' ');
  return title;
}

bool is_jar_name(std::string_view name) {
  return name.size() >= 4 && name.ends_with(".jar");
}

std::vector<ForeignJar> foreign_jars(const fs::path& mods_folder,
                                     const std::vector<std::string>& recorded) {
  std::vector<ForeignJar> jars;
  // A folder that cannot be opened or listed gives no jars rather than an error.
  auto folder = base::open_directory(mods_folder);
  if (!folder) return jars;
  auto entries = base::list_folder(folder->get());
  if (!entries) return jars;
  // The set holds views into `recorded`, which lives for the whole call. Registry names are
  // matched against the repaired text name, not the raw disk name.
  const std::set<std::string_view> known(recorded.begin(), recorded.end());
  for (const base::FolderEntry& entry : *entries) {
    const std::string& disk_name = entry.name;
    // The repaired name is what is shown and matched; disk_name is kept so the file can still be
    // opened.
    std::string name = replace_ill_formed_utf8(disk_name);
    if (!is_jar_name(name) || known.contains(name)) continue;
    jars.push_back({std::move(name), disk_name});
  }
  std::ranges::sort(jars, {}, &ForeignJar::name);
  return jars;
}

std::vector<std::string> jar_digests(const fs::path& mods_folder,
                                     const std::vector<ForeignJar>& jars) {
  // Pre-sized so each task writes only its own slot k. This keeps the parallel loop free of shared
  // writes and keeps digests[k] aligned with jars[k].
  std::vector<std::string> digests(jars.size());
  tbb::parallel_for(std::size_t{0}, jars.size(), [&](std::size_t k) {
    const fs::path path = mods_folder / base::utf8_path(jars[k].disk_name);
    // Told apart before opening: a pipe or a device named like a jar is never opened.
    auto info = base::info_at(path, true);
    // A missing, non-regular or unhashable file leaves its slot empty.
    if (!info || info->kind != base::FileKind::regular) return;
    if (auto digest = files::sha1_file(path)) digests[k] = std::move(*digest);
  });
  return digests;
}

// Example: the digest "AB12" gives {"hashes":["ab12"],"algorithm":"sha1"}. ordered_json keeps the
// keys in insertion order.
std::string version_files_body(const std::vector<std::string>& digests) {
  json::ordered_json hashes = json::ordered_json::array();
  for (const std::string& digest : digests) hashes.push_back(ascii_lower(digest));
  json::ordered_json body = json::ordered_json::object();
  body["hashes"] = std::move(hashes);
  body["algorithm"] = "sha1";
  return json::compact(body);
}

// Sorts and removes duplicates so a project behind several jars is asked for once. Example: ids b,
// a, b give ["a","b"], which is sent percent-encoded as %5B%22a%22%2C%22b%22%5D.
std::string projects_url(std::string_view base, const std::vector<std::string>& project_ids) {
  std::vector<std::string> ids = project_ids;
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string list = "[";
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (k != 0) list += ',';
    list += '"' + ids[k] + '"';
  }
  list += ']';
  return std::string(base) + "/projects?ids=" + percent_encode(list);
}

std::expected<std::vector<JarMatch>, CoreError> identify_jars(
    const Catalogue& catalogue, const std::vector<std::string>& digests) {
  // Makes two requests in order: the digest lookup names project ids, then one GET fetches those
  // projects for titles and icons. Either request failing fails the whole call, and when no pair
  // is found the second request is skipped.
  auto named =
      catalogue_post(catalogue, catalogue.base + "/version_files", version_files_body(digests));
  if (!named) return std::unexpected(std::move(named.error()));
  const auto pairs = read_pairs(*named);
  std::vector<JarMatch> matches;
  if (pairs.empty()) return matches;
  std::vector<std::string> ids;
  ids.reserve(pairs.size());
  for (const auto& pair : pairs) ids.push_back(pair.second);
  auto answer = catalogue_get(catalogue, projects_url(catalogue.base, ids));
  if (!answer) return std::unexpected(std::move(answer.error()));
  const auto projects = read_projects(*answer);
  // A digest whose project is missing from the second answer is left out, so it stays unknown and
  // is asked for again on the next listing.
  for (const auto& [digest, id] : pairs) {
    auto project = std::ranges::find(projects, id, &CatalogueProject::id);
    if (project == projects.end()) continue;
    matches.push_back({digest, {id, project->title, project->icon_url}});
  }
  return matches;
}

std::vector<InstalledItem> mods_installed(const fs::path& game_root, const fs::path& data_folder,
                                          const CatalogueMaker& catalogue) {
  // Registry file names are collected first so foreign_jars leaves out the jars the registry
  // already lists.
  const PlayerRegistry registry = read_player_registry_of(game_root);
  std::vector<std::string> recorded;
  recorded.reserve(registry.mods.size());
  for (const PlayerModEntry& entry : registry.mods) recorded.push_back(entry.file);

  const fs::path mods = mods_dir(game_root);
  const std::vector<ForeignJar> jars = foreign_jars(mods, recorded);
  const std::vector<std::string> digests = jar_digests(mods, jars);

  const fs::path cache_path = lookup_cache_path(data_folder);
  LookupCache cache = read_lookup_cache(cache_path);
  std::vector<std::string> unknown;
  // Only hashed digests absent from the cache are sent. If everything is cached, no catalogue is
  // built and nothing is written.
  for (const std::string& digest : digests) {
    if (!digest.empty() && !cache.contains(digest)) unknown.push_back(digest);
  }
  if (!unknown.empty()) {
    // The maker is called only here; an empty maker, or one that returns none, skips the lookup. A
    // failed lookup leaves the cache as it was read.
    if (auto reached = catalogue ? catalogue() : std::nullopt) {
      if (auto matches = identify_jars(*reached, unknown)) {
        for (JarMatch& match : *matches) {
          // A catalogue match replaces any cached entry for the same digest.
          cache.insert_or_assign(std::move(match.digest), std::move(match.project));
        }
        (void)write_lookup_cache(cache, cache_path);
      }
    }
  }

  std::vector<InstalledItem> items;
  items.reserve(jars.size() + registry.mods.size());
  // Foreign jars come first, in name order, followed by the registry entries in registry order
  // with system set to false.
  for (std::size_t k = 0; k < jars.size(); ++k)
    items.push_back(item_for_jar(jars[k], digests[k], cache));
  for (const PlayerModEntry& entry : registry.mods) {
    items.push_back(
        {entry.title, entry.file, false, entry.project_id, entry.icon_url, entry.folder});
  }
  return items;
}

}  // namespace mh::online
