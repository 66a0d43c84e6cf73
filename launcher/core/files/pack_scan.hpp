#pragma once
// The pack scan: the SHA-1 of every regular file in the installed resource-pack
// folder, with a cache (pack-tarama.json in the game root) that spares hashing
// files whose size and modified second are unchanged since the last scan.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/codec.hpp"

namespace mh::files {

inline constexpr std::string_view kPackScanCacheName = "pack-tarama.json";

// One cache entry: what the file was when it was hashed.
struct Kayit {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // Unix seconds
  std::string sha1;
  bool operator==(const Kayit&) const = default;
};

using ScanCacheEntries = std::unordered_map<std::string, Kayit>;

// The cache as stored: {"dosyalar": {relative path: Kayit, ...}}.
struct PackScanCache {
  ScanCacheEntries dosyalar;
  bool operator==(const PackScanCache&) const = default;
};

// Reads a cache document; anything unreadable is an empty cache, never an error.
PackScanCache parse_pack_scan_cache(std::string_view document);
// The compact form the cache is written in.
std::string serialize_pack_scan_cache(const PackScanCache& cache);

struct ScannedDigest {
  std::string relative_path;  // '/'-separated, relative to the pack folder
  std::string sha1;
  bool operator==(const ScannedDigest&) const = default;
};

// Walks `pack_folder` (links not followed), hashes its regular files on the
// data-parallel pool, taking a cached digest where size and modified second
// match, and rewrites the cache in `game_root` with exactly the files hashed.
// A pack folder that does not exist gives nothing and leaves the cache alone.
// Files that cannot be read are left out; cache failures are ignored.
std::vector<ScannedDigest> scan_pack_folder(const std::filesystem::path& game_root,
                                            const std::filesystem::path& pack_folder);

}  // namespace mh::files

namespace mh::json {

template <>
struct RecordTraits<files::Kayit> {
  static constexpr std::string_view name = "Kayit";
  static constexpr auto fields = std::tuple{
      field("size", &files::Kayit::size, Presence::Required),
      field("mtime", &files::Kayit::mtime, Presence::Required),
      field("sha1", &files::Kayit::sha1, Presence::Required),
  };
};

// The "dosyalar" map: an object whose keys are the relative paths.
template <>
struct Codec<files::ScanCacheEntries> {
  static std::expected<files::ScanCacheEntries, Error> decode(const Value& v) {
    if (v.kind != Kind::Object) return detail::type_error(v, "a map");
    files::ScanCacheEntries out;
    out.reserve(v.members.size());
    for (const Member& member : v.members) {
      auto entry = Codec<files::Kayit>::decode(member.value);
      if (!entry) return std::unexpected(entry.error());
      out.emplace(member.key, std::move(*entry));
    }
    return out;
  }
};

template <>
struct RecordTraits<files::PackScanCache> {
  static constexpr std::string_view name = "PackScanCache";
  static constexpr auto fields = std::tuple{
      field("dosyalar", &files::PackScanCache::dosyalar),
  };
};

}  // namespace mh::json
