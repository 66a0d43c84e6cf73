/*
 * Reads the version metadata documents (version manifest, version JSON, asset index) and turns
 * them into platform-filtered libraries and arguments, checked paths under the game root and
 * download items. The json-namespace codecs decode the untagged argument entries and the asset
 * object map, and the game-namespace readers use them. Rules decide, for each target platform,
 * which libraries and conditional arguments apply. Maven coordinates and ids are checked before
 * they are joined under the game root, through the safe join or a one-component check.
 * merge_version combines a child version document with its parent: the child's fields win, while
 * libraries and arguments are concatenated.
 */
#include "game/metadata.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "base/fd.hpp"
#include "files/safe_join.hpp"
#include "net/fetch.hpp"

namespace mh::game {
namespace {

// The conditional shape as read: its value may be one text or a list.
struct ConditionalForm {
  // Both keys are required, so an object lacking either fails to bind as this form.
  std::vector<Rule> rules;
  // Read as one text or a list; only its values list is carried into ConditionalArg.
  json::ArgValue value;
};

}  // namespace
}  // namespace mh::game

namespace mh::json {

template <>
struct RecordTraits<game::ConditionalForm> {
  // The record name the codec reports; it is not a JSON key.
  static constexpr std::string_view name = "ArgEntry::Conditional";
  static constexpr auto fields = std::tuple{
      field("rules", &game::ConditionalForm::rules, Presence::Required),
      field("value", &game::ConditionalForm::value, Presence::Required),
  };
};

// A string becomes a plain entry and an object that binds as the conditional form becomes a
// conditional one. Anything else answers the untagged-variant error at the value's position,
// including an object that lacks rules or value; the inner binding error is dropped.
std::expected<game::ArgEntry, Error> Codec<game::ArgEntry>::decode(const Value& v) {
  if (v.kind == Kind::String) return game::ArgEntry{v.text};
  if (v.kind == Kind::Object) {
    if (auto form = Codec<game::ConditionalForm>::decode(v)) {
      return game::ArgEntry{
          game::ConditionalArg{std::move(form->rules), std::move(form->value.values)}};
    }
  }
  return std::unexpected(
      Error{"data did not match any variant of untagged enum ArgEntry", v.position});
}

// The value is always written as a list, so a single-text value that was read in comes back out as
// a one-element list.
ordered_json Codec<game::ArgEntry>::encode(const game::ArgEntry& entry) {
  if (const auto* plain = std::get_if<std::string>(&entry.entry)) return *plain;
  const auto& conditional = std::get<game::ConditionalArg>(entry.entry);
  ordered_json out = ordered_json::object();
  out["rules"] = Codec<std::vector<game::Rule>>::encode(conditional.rules);
  out["value"] = Codec<std::vector<std::string>>::encode(conditional.value);
  return out;
}

// Members are decoded in document order, and the first member that fails ends the whole decode.
// insert_or_assign keeps the last object for a repeated name, which parse_asset_index allows only
// inside the objects map.
std::expected<std::map<std::string, game::AssetObject>, Error>
Codec<std::map<std::string, game::AssetObject>>::decode(const Value& v) {
  if (v.kind != Kind::Object) return detail::type_error(v, "a map");
  std::map<std::string, game::AssetObject> out;
  for (const Member& member : v.members) {
    auto object = Codec<game::AssetObject>::decode(member.value);
    if (!object) return std::unexpected(object.error());
    out.insert_or_assign(member.key, std::move(*object));
  }
  return out;
}

ordered_json Codec<std::map<std::string, game::AssetObject>>::encode(
    const std::map<std::string, game::AssetObject>& objects) {
  ordered_json out = ordered_json::object();
  // Keys come out in std::map order (sorted), not in document order.
  for (const auto& [name, object] : objects) out[name] = Codec<game::AssetObject>::encode(object);
  return out;
}

}  // namespace mh::json

namespace mh::game {
namespace {

// Reads a whole document as T and converts a reader error into a CoreError.
template <class T>
std::expected<T, CoreError> read_document(std::string_view document) {
  return with_core_error(json::read<T>(document));
}

// The first key given twice in any object of `value`; the members of `skip`
// (the objects map itself) may repeat.
std::optional<json::Error> first_duplicate(const json::Value& value, const json::Value* skip) {
  // The skip object is matched by address, so only that one object's own keys may repeat. Its
  // children are still searched below. Example: {"objects":{"a":{},"a":{}}} passes, while
  // {"x":1,"x":2} answers duplicate `x` at the second value's position.
  if (value.kind == json::Kind::Object && &value != skip) {
    std::set<std::string_view> keys;
    for (const json::Member& member : value.members) {
      if (!keys.insert(member.key).second) {
        return json::Error{"duplicate field `" + member.key + "`", member.value.position};
      }
    }
  }
  // Depth-first search: array items first, then member values, so the first duplicate found is
  // reported.
  for (const json::Value& item : value.items) {
    if (auto found = first_duplicate(item, skip)) return found;
  }
  for (const json::Member& member : value.members) {
    if (auto found = first_duplicate(member.value, skip)) return found;
  }
  return std::nullopt;
}

bool is_hex_digest(std::string_view text, std::size_t length) {
  // Digits in either case are accepted; the length must match exactly, for example 40 for a SHA-1.
  return text.size() == length && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// One plain file or folder name: what the safe join keeps as a single component.
bool is_one_component(std::string_view name) {
  auto parts = files::safe_components(name);
  // The safe join's components must be exactly one part equal to the input, so any name it would
  // split or alter is refused.
  return parts && parts->size() == 1 && (*parts)[0] == name;
}

bool is_maven_part(std::string_view part) {
  // Refuses empty parts, "." and "..", and any separator, so a part cannot leave its own folder
  // level.
  return !part.empty() && part != "." && part != ".." &&
         part.find_first_of("/\\") == std::string_view::npos;
}

// Empty pieces are kept: "a::b" split at ':' gives "a", "", "b", and an empty text gives one empty
// piece, so the result is never empty.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(at, start);
    // When no separator is left, end is npos and substr takes the rest of the text.
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

const Artifact* artifact_of(const Library& library) {
  if (!library.downloads || !library.downloads->artifact) return nullptr;
  return &*library.downloads->artifact;
}

template <class T>
std::optional<T> first_present(const std::optional<T>& first, const std::optional<T>& second) {
  // Child first: the first argument wins whenever it holds a value.
  return first.has_value() ? first : second;
}

// Plain concatenation; the base is used as given, with no slash handling.
std::string join_url(std::string_view base, std::string_view rest) {
  std::string out(base);
  out += rest;
  return out;
}

}  // namespace

std::expected<VersionManifest, CoreError> parse_version_manifest(std::string_view document) {
  return read_document<VersionManifest>(document);
}

std::expected<VersionJson, CoreError> parse_version_json(std::string_view document) {
  return read_document<VersionJson>(document);
}

// The parser accepts duplicate keys so that the asset objects map may repeat a name.
// first_duplicate then refuses repeats everywhere else, and the map decoder keeps the last object
// for a repeated name.
std::expected<AssetIndex, CoreError> parse_asset_index(std::string_view document) {
  json::Limits limits;
  limits.allow_duplicate_keys = true;
  auto value = json::parse(document, limits);
  if (!value) return std::unexpected(CoreError::json(value.error()));
  // When the top level is not an object there is no skip, so every object is checked for repeats.
  const json::Value* objects = value->kind == json::Kind::Object ? value->find("objects") : nullptr;
  if (auto duplicate = first_duplicate(*value, objects)) {
    return std::unexpected(CoreError::json(*duplicate));
  }
  return with_core_error(json::Codec<AssetIndex>::decode(*value));
}

const VersionEntry* find_version_entry(const std::vector<VersionEntry>& entries,
                                       std::string_view game_version) {
  // The first entry whose id equals the version exactly, or null when none does.
  auto found = std::ranges::find(entries, game_version, &VersionEntry::id);
  return found == entries.end() ? nullptr : &*found;
}

std::expected<VersionJson, CoreError> fetch_version_json(const net::SessionContext& context,
                                                         std::string url) {
  // A network failure comes back unchanged; only a received body is parsed.
  auto body = net::get_with_retry(context.http, std::move(url));
  if (!body) return std::unexpected(std::move(body.error()));
  return parse_version_json(*body);
}

std::string version_manifest_url(std::string_view meta_base) {
  return join_url(meta_base, "/mc/game/version_manifest_v2.json");
}

std::string fabric_profile_url(std::string_view fabric_base, std::string_view game_version,
                               std::string_view loader_version) {
  std::string out(fabric_base);
  out += "/v2/versions/loader/";
  out += game_version;
  out += '/';
  out += loader_version;
  out += "/profile/json";
  return out;
}

std::string_view os_name(TargetOs os) {
  switch (os) {
    case TargetOs::Windows:
      return "windows";
    case TargetOs::Linux:
      return "linux";
    case TargetOs::Osx:
      return "osx";
  }
  // Reached only for a value outside the enum.
  return "windows";
}

std::string_view arch_name(TargetArch arch) {
  switch (arch) {
    case TargetArch::X86_64:
      return "x86_64";
    case TargetArch::X86:
      return "x86";
    case TargetArch::Arm64:
      return "aarch64";
  }
  return "x86_64";
}

// An empty list allows. Otherwise the last applicable rule decides: rules with features are
// skipped entirely, as are os rules whose name or arch differs. When no rule applies, the answer
// is disallowed. Example: [allow, disallow os=osx] gives false on osx and true on linux.
bool rules_allow(const std::vector<Rule>& rules, TargetPlatform platform) {
  if (rules.empty()) return true;
  bool allowed = false;
  for (const Rule& rule : rules) {
    if (rule.features) continue;
    if (rule.os) {
      if (rule.os->name && *rule.os->name != os_name(platform.os)) continue;
      if (rule.os->arch && *rule.os->arch != arch_name(platform.arch)) continue;
    }
    allowed = rule.action == "allow";
  }
  return allowed;
}

bool library_applies(const Library& library, TargetPlatform platform) {
  if (!rules_allow(library.rules, platform)) return false;
  const auto parts = split(library.name, ':');
  // A fourth coordinate starting with "natives-" picks the architecture by its suffix. "-arm64"
  // means Arm64, "-x86" means X86, and anything else means X86_64. Example:
  // "g:a:1:natives-linux-arm64" applies only on Arm64.
  if (parts.size() < 4 || !parts[3].starts_with("natives-")) return true;
  const std::string_view classifier = parts[3];
  TargetArch arch = TargetArch::X86_64;
  if (classifier.ends_with("-arm64")) {
    arch = TargetArch::Arm64;
  } else if (classifier.ends_with("-x86")) {
    arch = TargetArch::X86;
  }
  return arch == platform.arch;
}

std::vector<const Library*> applicable_libraries(const std::vector<Library>& libraries,
                                                 TargetPlatform platform) {
  std::vector<const Library*> out;
  for (const Library& library : libraries) {
    if (library_applies(library, platform)) out.push_back(&library);
  }
  return out;
}

// Plain strings are kept on every platform. A conditional entry's values are appended in order
// when its rules allow.
std::vector<std::string> collect_arguments(const std::vector<ArgEntry>& entries,
                                           TargetPlatform platform) {
  std::vector<std::string> out;
  for (const ArgEntry& entry : entries) {
    if (const auto* plain = std::get_if<std::string>(&entry.entry)) {
      out.push_back(*plain);
      continue;
    }
    const auto& conditional = std::get<ConditionalArg>(entry.entry);
    if (!rules_allow(conditional.rules, platform)) continue;
    out.insert(out.end(), conditional.value.begin(), conditional.value.end());
  }
  return out;
}

std::optional<std::string> maven_path(std::string_view name) {
  // Example: "com.example:lib:1.2" gives "com/example/lib/1.2/lib-1.2.jar". A fourth part
  // "natives-linux" gives ".../lib-1.2-natives-linux.jar". Parts beyond the fourth are ignored.
  const auto parts = split(name, ':');
  if (parts.size() < 3) return std::nullopt;
  const std::string_view group = parts[0];
  const std::string_view artifact = parts[1];
  const std::string_view version = parts[2];
  const auto segments = split(group, '.');
  if (!std::ranges::all_of(segments, is_maven_part) || !is_maven_part(artifact) ||
      !is_maven_part(version)) {
    return std::nullopt;
  }
  std::string path;
  for (std::string_view segment : segments) {
    path += segment;
    path += '/';
  }
  path += artifact;
  path += '/';
  path += version;
  path += '/';
  path += artifact;
  path += '-';
  path += version;
  if (parts.size() >= 4) {
    // The classifier lands inside the file name only.
    if (parts[3].find_first_of("/\\") != std::string_view::npos) return std::nullopt;
    path += '-';
    path += parts[3];
  }
  path += ".jar";
  return path;
}

std::optional<std::string> library_path(const Library& library) {
  // A nonempty artifact path is used as given; otherwise the path comes from the maven
  // coordinates.
  if (const Artifact* artifact = artifact_of(library); artifact && !artifact->path.empty()) {
    return artifact->path;
  }
  return maven_path(library.name);
}

std::optional<std::filesystem::path> asset_index_path(const std::filesystem::path& assets_folder,
                                                      std::string_view id) {
  // The id alone, and again with ".json" added, must each be one component, so the index stays
  // directly under indexes.
  if (!is_one_component(id)) return std::nullopt;
  std::string name(id);
  name += ".json";
  if (!is_one_component(name)) return std::nullopt;
  return assets_folder / "indexes" / base::utf8_path(name);
}

std::optional<DownloadItem> library_item(const Library& library,
                                         const std::filesystem::path& game_root) {
  const Artifact* artifact = artifact_of(library);
  std::string url;
  // The artifact's URL comes first. Failing that, the library's repository base plus its maven
  // path is used. With neither there is no item.
  if (artifact && !artifact->url.empty()) {
    url = artifact->url;
  } else if (library.url) {
    auto maven = maven_path(library.name);
    if (!maven) return std::nullopt;
    url = strip_trailing_slashes(*library.url) + "/" + *maven;
  } else {
    return std::nullopt;
  }
  auto relative = library_path(library);
  if (!relative) return std::nullopt;
  // A relative path the safe join refuses yields no item, rather than a file outside libraries.
  auto path = files::safe_join(game_root / "libraries", *relative);
  if (!path) return std::nullopt;

  DownloadItem item;
  item.url = std::move(url);
  item.path = std::move(*path);
  // When an artifact exists its digest and size are used, even when the URL came from the
  // repository base.
  if (artifact) {
    if (!artifact->sha1.empty()) item.hash = net::sha1_hash(artifact->sha1);
    item.size = artifact->size;
  } else {
    // The loader profile's own digest, where it gives one.
    if (!library.sha1.empty()) item.hash = net::sha1_hash(library.sha1);
    item.size = library.size;
  }
  return item;
}

std::vector<std::filesystem::path> class_path_libraries(
    const std::vector<const Library*>& libraries, const std::filesystem::path& game_root) {
  std::vector<std::filesystem::path> out;
  std::unordered_set<std::string> seen;
  // Duplicates are keyed on group:artifact:classifier, ignoring the version, and the first in list
  // order wins. After merge_version the child's libraries come first, so they shadow the parent's
  // versions of the same library.
  for (const Library* library : libraries) {
    auto relative = library_path(*library);
    if (!relative) continue;
    auto path = files::safe_join(game_root / "libraries", *relative);
    if (!path) continue;
    const auto parts = split(library->name, ':');
    // parts[0] always exists because split never answers an empty list.
    std::string key(parts[0]);
    key += ':';
    if (parts.size() > 1) key += parts[1];
    key += ':';
    if (parts.size() > 3) key += parts[3];
    if (!seen.insert(std::move(key)).second) continue;
    out.push_back(std::move(*path));
  }
  return out;
}

std::optional<std::filesystem::path> client_jar_path(const std::filesystem::path& game_root,
                                                     std::string_view game_version) {
  // Gives versions/<version>/<version>.jar; a version that is not one component gives no path.
  if (!is_one_component(game_version)) return std::nullopt;
  std::string jar(game_version);
  jar += ".jar";
  return game_root / "versions" / base::utf8_path(game_version) / base::utf8_path(jar);
}

std::optional<DownloadItem> client_item(const VersionJson& version,
                                        const std::filesystem::path& client_jar) {
  // No item when the document carries no downloads or no client artifact.
  if (!version.downloads || !version.downloads->client) return std::nullopt;
  const Artifact& client = *version.downloads->client;
  DownloadItem item;
  item.url = client.url;
  item.path = client_jar;
  item.size = client.size;
  if (!client.sha1.empty()) item.hash = net::sha1_hash(client.sha1);
  return item;
}

std::optional<DownloadItem> asset_index_item(const VersionJson& version,
                                             const std::filesystem::path& game_root) {
  if (!version.asset_index) return std::nullopt;
  const AssetIndexRef& ref = *version.asset_index;
  auto path = asset_index_path(game_root / "assets", ref.id);
  if (!path) return std::nullopt;
  DownloadItem item;
  item.url = ref.url;
  item.path = std::move(*path);
  item.size = ref.size;
  // Marks the item as a document.
  item.document = true;
  if (!ref.sha1.empty()) item.hash = net::sha1_hash(ref.sha1);
  return item;
}

std::vector<DownloadItem> asset_download_items(const AssetIndex& index,
                                               const std::filesystem::path& game_root,
                                               std::string_view assets_base) {
  std::vector<DownloadItem> out;
  std::unordered_set<std::string_view> seen;
  const std::filesystem::path objects = game_root / "assets" / "objects";
  // Objects whose hash is not 40 hex digits are skipped. A hash shared by several names is
  // downloaded only once. The seen set views strings owned by the index, which outlives the loop.
  for (const auto& named : index.objects) {
    const AssetObject& object = named.second;
    if (!is_hex_digest(object.hash, 40)) continue;
    if (!seen.insert(object.hash).second) continue;
    // Example: hash "ab12…" gives URL <base>/ab/ab12… and the path objects/ab/ab12….
    const std::string prefix = object.hash.substr(0, 2);
    DownloadItem item;
    item.url = std::string(assets_base) + "/" + prefix + "/" + object.hash;
    item.path = objects / prefix / object.hash;
    item.hash = net::sha1_hash(object.hash);
    item.size = object.size;
    out.push_back(std::move(item));
  }
  return out;
}

VersionJson merge_version(const VersionJson& child, const VersionJson& parent) {
  VersionJson merged;
  merged.id = child.id;
  // An empty child main class falls back to the parent's.
  merged.main_class = child.main_class.empty() ? parent.main_class : child.main_class;
  merged.libraries = child.libraries;
  merged.libraries.insert(merged.libraries.end(), parent.libraries.begin(), parent.libraries.end());
  merged.asset_index = first_present(child.asset_index, parent.asset_index);
  merged.assets = first_present(child.assets, parent.assets);
  merged.downloads = first_present(child.downloads, parent.downloads);
  merged.java_version = first_present(child.java_version, parent.java_version);
  // When both documents carry arguments, the parent's come first and the child's are appended to
  // each list. Otherwise whichever one is present is taken.
  if (child.arguments && parent.arguments) {
    // The parent's arguments first, then the child's.
    Arguments arguments = *parent.arguments;
    const Arguments& later = *child.arguments;
    arguments.game.insert(arguments.game.end(), later.game.begin(), later.game.end());
    arguments.jvm.insert(arguments.jvm.end(), later.jvm.begin(), later.jvm.end());
    merged.arguments = std::move(arguments);
  } else {
    merged.arguments = first_present(child.arguments, parent.arguments);
  }
  return merged;
}

std::optional<std::string> hash_entry_name(std::string_view entry) {
  // Everything before the last colon: "a:b:c" gives "a:b". Without a colon there is no name.
  const std::size_t colon = entry.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::string(entry.substr(0, colon));
}

}  // namespace mh::game
