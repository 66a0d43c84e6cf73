#pragma once
// The game vendor's version metadata and the loader's profile as the launcher
// reads them: the version list, version descriptions (a loader profile has the
// same form), asset indexes; the rules that decide which libraries and arguments
// apply on a platform; library paths by their Maven coordinates; and the
// download items of libraries, the client jar, the asset index and the asset
// objects. Every path taken from the metadata goes through the safe join.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "net/download.hpp"
#include "net/session_context.hpp"

namespace mh::game {

using net::DownloadItem;
using net::TargetArch;
using net::TargetOs;
using net::TargetPlatform;

struct VersionEntry {
  std::string id;
  std::string url;
  std::string sha1;
};

struct VersionManifest {
  std::vector<VersionEntry> versions;
};

struct JavaVersion {
  std::uint32_t major_version = 0;
};

struct AssetIndexRef {
  std::string id;
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
  std::uint64_t total_size = 0;
};

struct Artifact {
  std::string path;
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
};

struct VersionDownloads {
  std::optional<Artifact> client;
};

struct LibraryDownloads {
  std::optional<Artifact> artifact;
};

struct OsRule {
  std::optional<std::string> name;
  std::optional<std::string> arch;
  std::optional<std::string> version;
};

// A value of any JSON form whose presence alone matters.
struct AnyJson {};

struct Rule {
  std::string action;
  std::optional<OsRule> os;
  std::optional<AnyJson> features;
};

struct Library {
  std::string name;
  std::vector<Rule> rules;
  std::optional<LibraryDownloads> downloads;
  // A Maven repository base: the loader profile's form.
  std::optional<std::string> url;
  // The loader profile's own digest and size of the jar, checked where given.
  std::string sha1;
  std::uint64_t size = 0;
};

// A conditional argument: its value is one text or a list, kept as a list.
struct ConditionalArg {
  std::vector<Rule> rules;
  std::vector<std::string> value;
};

// A plain text or a conditional argument.
struct ArgEntry {
  std::variant<std::string, ConditionalArg> entry;
};

struct Arguments {
  std::vector<ArgEntry> game;
  std::vector<ArgEntry> jvm;
};

struct VersionJson {
  std::string id;
  std::optional<std::string> inherits_from;
  std::string main_class;
  std::vector<Library> libraries;
  std::optional<AssetIndexRef> asset_index;
  std::optional<std::string> assets;
  std::optional<Arguments> arguments;
  std::optional<VersionDownloads> downloads;
  std::optional<JavaVersion> java_version;
};

struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;
};

struct AssetIndex {
  // Sorted by name; a name given twice keeps the later object.
  std::map<std::string, AssetObject> objects;
};

// --- Reading -------------------------------------------------------------------
// The unreadable-data error carrying the reader's message on failure.

std::expected<VersionManifest, CoreError> parse_version_manifest(std::string_view document);
std::expected<VersionJson, CoreError> parse_version_json(std::string_view document);
std::expected<AssetIndex, CoreError> parse_asset_index(std::string_view document);

// The first entry whose id equals `game_version` exactly.
const VersionEntry* find_version_entry(const std::vector<VersionEntry>& entries,
                                       std::string_view game_version);

// Fetches `url` with the retrying GET and reads it as one version description.
// Waits: call it from a task.
std::expected<VersionJson, CoreError> fetch_version_json(const net::SessionContext& context,
                                                         std::string url);

// --- Endpoints below the services' bases ---------------------------------------------

std::string version_manifest_url(std::string_view meta_base);
std::string fabric_profile_url(std::string_view fabric_base, std::string_view game_version,
                               std::string_view loader_version);

// --- Platform and rules ----------------------------------------------------------------

std::string_view os_name(TargetOs os);
std::string_view arch_name(TargetArch arch);

bool rules_allow(const std::vector<Rule>& rules, TargetPlatform platform);
bool library_applies(const Library& library, TargetPlatform platform);
std::vector<const Library*> applicable_libraries(const std::vector<Library>& libraries,
                                                 TargetPlatform platform);

// Plain entries unchanged; a conditional one's values when its rules allow.
std::vector<std::string> collect_arguments(const std::vector<ArgEntry>& entries,
                                           TargetPlatform platform);

// --- Paths and items -----------------------------------------------------------------------

// group/with/slashes/artifact/version/artifact-version[-classifier].jar; none with
// fewer than three parts, or when a group segment, the artifact or the version is
// empty, "." or "..", or a part holds a path separator.
std::optional<std::string> maven_path(std::string_view name);
std::optional<std::string> library_path(const Library& library);

// assets/indexes/{id}.json; none when the id is not one plain name.
std::optional<std::filesystem::path> asset_index_path(const std::filesystem::path& assets_folder,
                                                      std::string_view id);

// The item of one library below game_root/libraries; none without a usable
// address or path.
std::optional<DownloadItem> library_item(const Library& library,
                                         const std::filesystem::path& game_root);

// The class path's libraries: each applicable library's jar below
// game_root/libraries, the first of one group:artifact:classifier winning.
std::vector<std::filesystem::path> class_path_libraries(
    const std::vector<const Library*>& libraries, const std::filesystem::path& game_root);

// The client jar game_root/versions/{v}/{v}.jar; none when the version is not one
// plain name.
std::optional<std::filesystem::path> client_jar_path(const std::filesystem::path& game_root,
                                                     std::string_view game_version);
std::optional<DownloadItem> client_item(const VersionJson& version,
                                        const std::filesystem::path& client_jar);
std::optional<DownloadItem> asset_index_item(const VersionJson& version,
                                             const std::filesystem::path& game_root);

// One item per distinct hash (the first name wins) below game_root/assets/
// objects; a hash that is not exactly 40 hexadecimal digits is left out.
std::vector<DownloadItem> asset_download_items(const AssetIndex& index,
                                               const std::filesystem::path& game_root,
                                               std::string_view assets_base);

// The profile (child) laid over the game version's description (parent).
VersionJson merge_version(const VersionJson& child, const VersionJson& parent);

// "name:sha1" → name (the text before the last ':'); none without a ':'.
std::optional<std::string> hash_entry_name(std::string_view entry);

}  // namespace mh::game

namespace mh::json {

template <>
struct RecordTraits<game::VersionEntry> {
  static constexpr std::string_view name = "VersionEntry";
  static constexpr auto fields = std::tuple{
      field("id", &game::VersionEntry::id, Presence::Required),
      field("url", &game::VersionEntry::url, Presence::Required),
      field("sha1", &game::VersionEntry::sha1),
  };
};

template <>
struct RecordTraits<game::VersionManifest> {
  static constexpr std::string_view name = "VersionManifest";
  static constexpr auto fields = std::tuple{
      field("versions", &game::VersionManifest::versions, Presence::Required),
  };
};

template <>
struct RecordTraits<game::JavaVersion> {
  static constexpr std::string_view name = "JavaVersion";
  static constexpr auto fields = std::tuple{
      field("majorVersion", &game::JavaVersion::major_version),
  };
};

template <>
struct RecordTraits<game::AssetIndexRef> {
  static constexpr std::string_view name = "AssetIndexRef";
  static constexpr auto fields = std::tuple{
      field("id", &game::AssetIndexRef::id, Presence::Required),
      field("url", &game::AssetIndexRef::url, Presence::Required),
      field("sha1", &game::AssetIndexRef::sha1),
      field("size", &game::AssetIndexRef::size),
      field("totalSize", &game::AssetIndexRef::total_size),
  };
};

template <>
struct RecordTraits<game::Artifact> {
  static constexpr std::string_view name = "Artifact";
  static constexpr auto fields = std::tuple{
      field("path", &game::Artifact::path),
      field("sha1", &game::Artifact::sha1),
      field("size", &game::Artifact::size),
      field("url", &game::Artifact::url, Presence::Required),
  };
};

template <>
struct RecordTraits<game::VersionDownloads> {
  static constexpr std::string_view name = "VersionDownloads";
  static constexpr auto fields = std::tuple{
      field("client", &game::VersionDownloads::client),
  };
};

template <>
struct RecordTraits<game::LibraryDownloads> {
  static constexpr std::string_view name = "LibraryDownloads";
  static constexpr auto fields = std::tuple{
      field("artifact", &game::LibraryDownloads::artifact),
  };
};

template <>
struct RecordTraits<game::OsRule> {
  static constexpr std::string_view name = "OsRule";
  static constexpr auto fields = std::tuple{
      field("name", &game::OsRule::name),
      field("arch", &game::OsRule::arch),
      field("version", &game::OsRule::version),
  };
};

template <>
struct Codec<game::AnyJson> {
  static std::expected<game::AnyJson, Error> decode(const Value&) { return game::AnyJson{}; }
  static ordered_json encode(const game::AnyJson&) { return ordered_json::object(); }
};

template <>
struct RecordTraits<game::Rule> {
  static constexpr std::string_view name = "Rule";
  static constexpr auto fields = std::tuple{
      field("action", &game::Rule::action, Presence::Required),
      field("os", &game::Rule::os),
      field("features", &game::Rule::features),
  };
};

template <>
struct RecordTraits<game::Library> {
  static constexpr std::string_view name = "Library";
  static constexpr auto fields = std::tuple{
      field("name", &game::Library::name, Presence::Required),
      field("rules", &game::Library::rules),
      field("downloads", &game::Library::downloads),
      field("url", &game::Library::url),
      field("sha1", &game::Library::sha1),
      field("size", &game::Library::size),
  };
};

// One text or a list of texts.
struct ArgValue {
  std::vector<std::string> values;
};

template <>
struct Codec<ArgValue> {
  static std::expected<ArgValue, Error> decode(const Value& v) {
    if (v.kind == Kind::String) return ArgValue{{v.text}};
    auto many = Codec<std::vector<std::string>>::decode(v);
    if (!many) return std::unexpected(many.error());
    return ArgValue{std::move(*many)};
  }
  static ordered_json encode(const ArgValue& value) {
    return Codec<std::vector<std::string>>::encode(value.values);
  }
};

template <>
struct Codec<game::ArgEntry> {
  static std::expected<game::ArgEntry, Error> decode(const Value& v);
  static ordered_json encode(const game::ArgEntry& entry);
};

template <>
struct RecordTraits<game::Arguments> {
  static constexpr std::string_view name = "Arguments";
  static constexpr auto fields = std::tuple{
      field("game", &game::Arguments::game),
      field("jvm", &game::Arguments::jvm),
  };
};

template <>
struct RecordTraits<game::VersionJson> {
  static constexpr std::string_view name = "VersionJson";
  static constexpr auto fields = std::tuple{
      field("id", &game::VersionJson::id, Presence::Required),
      field("inheritsFrom", &game::VersionJson::inherits_from),
      field("mainClass", &game::VersionJson::main_class),
      field("libraries", &game::VersionJson::libraries),
      field("assetIndex", &game::VersionJson::asset_index),
      field("assets", &game::VersionJson::assets),
      field("arguments", &game::VersionJson::arguments),
      field("downloads", &game::VersionJson::downloads),
      field("javaVersion", &game::VersionJson::java_version),
  };
};

template <>
struct RecordTraits<game::AssetObject> {
  static constexpr std::string_view name = "AssetObject";
  static constexpr auto fields = std::tuple{
      field("hash", &game::AssetObject::hash, Presence::Required),
      field("size", &game::AssetObject::size),
  };
};

// The objects map: a name given twice keeps the later object.
template <>
struct Codec<std::map<std::string, game::AssetObject>> {
  static std::expected<std::map<std::string, game::AssetObject>, Error> decode(const Value& v);
  static ordered_json encode(const std::map<std::string, game::AssetObject>& objects);
};

template <>
struct RecordTraits<game::AssetIndex> {
  static constexpr std::string_view name = "AssetIndex";
  static constexpr auto fields = std::tuple{
      field("objects", &game::AssetIndex::objects, Presence::Required),
  };
};

}  // namespace mh::json
