#pragma once
// The community's pack manifest: which game, loader and Java runtime the pack
// needs, where the server is, and the files that make up the pack. Fetched anew
// by every status check and play session; nothing of it is kept on disk.
//
// Values are kept exactly as published: texts are not trimmed, digests are not
// normalised and lists keep their order and repeats. Names and paths in it come
// from outside and must go through the safe join before they touch the disk.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "net/session_context.hpp"

namespace mh::game {

// The newest manifest schema this launcher reads; 0 is read as well.
inline constexpr std::uint32_t kManifestSchema = 1;

// Without a publish object the pack archive is taken when more files than this are outdated.
inline constexpr std::uint64_t kDefaultFullZipThreshold = 300;

struct MinecraftInfo {
  std::string version;
  bool operator==(const MinecraftInfo&) const = default;
};

struct FabricInfo {
  std::string loader;
  bool operator==(const FabricInfo&) const = default;
};

struct JavaInfo {
  std::uint32_t major = 0;
  std::string release;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const JavaInfo&) const = default;
};

struct ServerInfo {
  std::string host;
  std::uint16_t port = 0;
  std::string vanilla_host;
  bool operator==(const ServerInfo&) const = default;
};

struct SiteInfo {
  std::string base_url;
  bool operator==(const SiteInfo&) const = default;
};

struct PublishInfo {
  std::uint64_t full_zip_threshold = kDefaultFullZipThreshold;
  bool operator==(const PublishInfo&) const = default;
};

struct FullZip {
  std::string url;
  std::uint64_t size = 0;
  bool operator==(const FullZip&) const = default;
};

struct PackFile {
  std::string path;  // relative to the pack folder, '/'-separated
  std::string sha1;
  std::uint64_t size = 0;
  bool operator==(const PackFile&) const = default;
};

struct PackInfo {
  std::string name;  // the pack folder's name under game/resourcepacks
  std::uint64_t total_size = 0;
  std::uint64_t file_count = 0;
  std::string blob_base_url;
  FullZip full_zip;
  std::vector<PackFile> files;
  bool operator==(const PackInfo&) const = default;
};

struct ModEntry {
  std::string name;  // file name in game/mods
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
  bool operator==(const ModEntry&) const = default;
};

struct OverlayEntry {
  std::string path;  // relative to the game folder, '/'-separated
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
  bool operator==(const OverlayEntry&) const = default;
};

struct Manifest {
  std::uint32_t schema = 0;
  std::string generated_at;
  std::string pack_version;
  std::string pack_hash;
  MinecraftInfo minecraft;
  FabricInfo fabric;
  JavaInfo java;
  ServerInfo server;
  SiteInfo site;
  PublishInfo publish;
  PackInfo pack;
  std::vector<ModEntry> mods;
  std::vector<OverlayEntry> overlay;
  bool operator==(const Manifest&) const = default;
};

// Reads a manifest body. The schema is read first, so a newer manifest whose
// other keys changed too is still answered with the schema message (Message
// kind); anything unreadable is the Json kind carrying the reader's message.
std::expected<Manifest, CoreError> parse_manifest(std::string_view body);

// What fetching needs from the session: a progress report before the request,
// and a GET that retries as the HTTP client does and gives the body or the
// network error.
struct ManifestSource {
  std::function<void(std::string_view message)> report;
  std::function<std::expected<std::string, CoreError>(std::string_view url)> get;
};

// The progress message shown while the manifest is fetched.
inline constexpr std::string_view kCheckingUpdatesMessage = "Güncellemeler kontrol ediliyor…";

// Reports progress, fetches `url` and reads the body. A fetch failure comes back unchanged.
std::expected<Manifest, CoreError> fetch_manifest(const ManifestSource& source,
                                                  std::string_view url);

// A session's source: the report goes to its sink with the stage checkingUpdates
// and the counters as they stand; the GET retries on its client. It blocks the
// calling worker until the answer is in, so never call it on the client's thread.
ManifestSource manifest_source(const net::SessionContext& context);

// fetch_manifest through the session's source.
std::expected<Manifest, CoreError> fetch_manifest(const net::SessionContext& context,
                                                  std::string_view url);

}  // namespace mh::game

namespace mh::json {

template <>
struct RecordTraits<game::MinecraftInfo> {
  static constexpr std::string_view name = "MinecraftInfo";
  static constexpr auto fields = std::tuple{
      field("version", &game::MinecraftInfo::version, Presence::Required),
  };
};

template <>
struct RecordTraits<game::FabricInfo> {
  static constexpr std::string_view name = "FabricInfo";
  static constexpr auto fields = std::tuple{
      field("loader", &game::FabricInfo::loader, Presence::Required),
  };
};

template <>
struct RecordTraits<game::JavaInfo> {
  static constexpr std::string_view name = "JavaInfo";
  static constexpr auto fields = std::tuple{
      field("major", &game::JavaInfo::major, Presence::Required),
      field("release", &game::JavaInfo::release),
      field("url", &game::JavaInfo::url, Presence::Required),
      field("sha256", &game::JavaInfo::sha256),
      field("size", &game::JavaInfo::size),
  };
};

template <>
struct RecordTraits<game::ServerInfo> {
  static constexpr std::string_view name = "ServerInfo";
  static constexpr auto fields = std::tuple{
      field("host", &game::ServerInfo::host, Presence::Required),
      field("port", &game::ServerInfo::port, Presence::Required),
      field("vanillaHost", &game::ServerInfo::vanilla_host),
  };
};

template <>
struct RecordTraits<game::SiteInfo> {
  static constexpr std::string_view name = "SiteInfo";
  static constexpr auto fields = std::tuple{
      field("baseUrl", &game::SiteInfo::base_url),
  };
};

template <>
struct RecordTraits<game::PublishInfo> {
  static constexpr std::string_view name = "PublishInfo";
  static constexpr auto fields = std::tuple{
      field("fullZipThreshold", &game::PublishInfo::full_zip_threshold, Presence::Required),
  };
};

template <>
struct RecordTraits<game::FullZip> {
  static constexpr std::string_view name = "FullZip";
  static constexpr auto fields = std::tuple{
      field("url", &game::FullZip::url, Presence::Required),
      field("size", &game::FullZip::size),
  };
};

template <>
struct RecordTraits<game::PackFile> {
  static constexpr std::string_view name = "PackFile";
  static constexpr auto fields = std::tuple{
      field("path", &game::PackFile::path, Presence::Required),
      field("sha1", &game::PackFile::sha1, Presence::Required),
      field("size", &game::PackFile::size),
  };
};

template <>
struct RecordTraits<game::PackInfo> {
  static constexpr std::string_view name = "PackInfo";
  static constexpr auto fields = std::tuple{
      field("name", &game::PackInfo::name, Presence::Required),
      field("totalSize", &game::PackInfo::total_size),
      field("fileCount", &game::PackInfo::file_count),
      field("blobBaseUrl", &game::PackInfo::blob_base_url, Presence::Required),
      field("fullZip", &game::PackInfo::full_zip, Presence::Required),
      field("files", &game::PackInfo::files, Presence::Required),
  };
};

template <>
struct RecordTraits<game::ModEntry> {
  static constexpr std::string_view name = "ModEntry";
  static constexpr auto fields = std::tuple{
      field("name", &game::ModEntry::name, Presence::Required),
      field("sha1", &game::ModEntry::sha1, Presence::Required),
      field("size", &game::ModEntry::size),
      field("url", &game::ModEntry::url, Presence::Required),
  };
};

template <>
struct RecordTraits<game::OverlayEntry> {
  static constexpr std::string_view name = "OverlayEntry";
  static constexpr auto fields = std::tuple{
      field("path", &game::OverlayEntry::path, Presence::Required),
      field("sha1", &game::OverlayEntry::sha1, Presence::Required),
      field("size", &game::OverlayEntry::size),
      field("url", &game::OverlayEntry::url, Presence::Required),
  };
};

template <>
struct RecordTraits<game::Manifest> {
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = std::tuple{
      field("schema", &game::Manifest::schema, Presence::Required),
      field("generatedAt", &game::Manifest::generated_at),
      field("packVersion", &game::Manifest::pack_version, Presence::Required),
      field("packHash", &game::Manifest::pack_hash, Presence::Required),
      field("minecraft", &game::Manifest::minecraft, Presence::Required),
      field("fabric", &game::Manifest::fabric, Presence::Required),
      field("java", &game::Manifest::java, Presence::Required),
      field("server", &game::Manifest::server, Presence::Required),
      field("site", &game::Manifest::site),
      field("publish", &game::Manifest::publish),
      field("pack", &game::Manifest::pack, Presence::Required),
      field("mods", &game::Manifest::mods),
      field("overlay", &game::Manifest::overlay),
  };
};

}  // namespace mh::json
