#include "files/pack_scan.hpp"

#include <fcntl.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/fd.hpp"
#include "base/unicode.hpp"
#include "files/hash.hpp"
#include "files/replace.hpp"
#include "files/safe_join.hpp"
#include "files/tree.hpp"

namespace mh::files {
namespace {

namespace fs = std::filesystem;

// Large enough for a pack of a few hundred thousand files.
constexpr std::size_t kMaxCacheFileSize = std::size_t{256} << 20;

struct ScannedFile {
  std::string relative_path;  // '/'-separated
  std::string as_named;       // the path below the pack folder when it held a backslash, else empty
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // Unix seconds, 0 before 1970
};

std::uint64_t unix_seconds(const base::FileInfo& info) {
  return info.modified_secs < 0 ? 0 : static_cast<std::uint64_t>(info.modified_secs);
}

std::string slashed(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// Depth first through `dir_fd`, which it takes over. Links are never followed;
// entries that cannot be opened or stat'ed are passed over.
void walk(base::UniqueFd dir_fd, const std::string& prefix, std::vector<ScannedFile>& out) {
  auto entries = base::list_folder(dir_fd.get());
  if (!entries) return;
  for (const base::FolderEntry& entry : *entries) {
    const std::string& name = entry.name;
    if (entry.kind == base::FileKind::link) continue;
    if (entry.kind == base::FileKind::folder) {
      auto child = base::open_beneath(dir_fd.get(), base::utf8_path(name), O_RDONLY | O_DIRECTORY);
      if (child) walk(std::move(*child), prefix + name + "/", out);
      continue;
    }
    auto info = base::info_beneath(dir_fd.get(), base::utf8_path(name));
    if (!info) continue;
    if (info->kind != base::FileKind::regular) continue;  // only regular files are hashed
    std::string as_named = prefix + name;
    std::string relative = slashed(as_named);
    if (!is_valid_utf8(relative)) continue;
    if (relative == as_named) as_named.clear();
    out.push_back({std::move(relative), std::move(as_named), info->size, unix_seconds(*info)});
  }
}

// A regular file read whole in one piece sized by fstat (the cache can be megabytes).
std::optional<std::string> read_regular_file(const fs::path& path) {
  // Non-blocking, so that a pipe in the file's place is refused instead of waited on.
  auto opened = base::open_path(path, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::nullopt;
  const base::UniqueFd fd = std::move(*opened);
  auto info = base::info_of(fd.get());
  if (!info || info->kind != base::FileKind::regular || info->size > kMaxCacheFileSize) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(info->size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  char more = 0;
  if (::read(fd.get(), &more, 1) != 0) return std::nullopt;  // grew while read: try next time
  return bytes;
}

// The cache as read, or none when the file is missing, unreadable or malformed.
std::optional<PackScanCache> read_cache(const fs::path& path) {
  auto bytes = read_regular_file(path);
  if (!bytes) return std::nullopt;
  auto cache = json::read<PackScanCache>(*bytes);
  if (!cache) return std::nullopt;
  return std::move(*cache);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0F]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

PackScanCache parse_pack_scan_cache(std::string_view document) {
  auto cache = json::read<PackScanCache>(document);
  return cache ? std::move(*cache) : PackScanCache{};
}

// Written by hand: the generic writer's ordered objects search their keys on every
// insertion, which for a pack of ten thousand files costs more than the scan.
std::string serialize_pack_scan_cache(const PackScanCache& cache) {
  std::string out = "{\"dosyalar\":{";
  out.reserve(out.size() + cache.dosyalar.size() * 96);
  bool first = true;
  for (const auto& [path, entry] : cache.dosyalar) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, path);
    out += ":{\"size\":" + std::to_string(entry.size) +
           ",\"mtime\":" + std::to_string(entry.mtime) + ",\"sha1\":";
    append_json_string(out, entry.sha1);
    out.push_back('}');
  }
  out += "}}";
  return out;
}

std::vector<ScannedDigest> scan_pack_folder(const fs::path& game_root,
                                            const fs::path& pack_folder) {
  // A link at the pack folder or on the way to it from the game root is no pack
  // folder: nothing behind it is hashed, listed as extra, or deleted later.
  auto opened = open_folder_below(game_root, pack_folder);
  if (!opened) return {};
  base::UniqueFd root = std::move(*opened);

  const fs::path cache_path = game_root / kPackScanCacheName;
  const std::optional<PackScanCache> old_cache = read_cache(cache_path);
  const ScanCacheEntries empty;
  const ScanCacheEntries& cached = old_cache ? old_cache->dosyalar : empty;

  std::vector<ScannedFile> scanned;
  walk(std::move(root), "", scanned);

  // Each file's cache entry when it still holds, else its digest from the contents
  // (empty when it could not be hashed).
  std::vector<const Kayit*> from_cache(scanned.size(), nullptr);
  std::vector<std::string> hashed(scanned.size());
  tbb::parallel_for(std::size_t{0}, scanned.size(), [&](std::size_t k) {
    const ScannedFile& file = scanned[k];
    if (auto hit = cached.find(file.relative_path);
        hit != cached.end() && hit->second.size == file.size && hit->second.mtime == file.mtime) {
      from_cache[k] = &hit->second;
      return;
    }
    const std::string& below = file.as_named.empty() ? file.relative_path : file.as_named;
    if (auto digest = sha1_file(pack_folder / base::utf8_path(below)))
      hashed[k] = std::move(*digest);
  });
  auto digest_of = [&](std::size_t k) -> const std::string& {
    return from_cache[k] != nullptr ? from_cache[k]->sha1 : hashed[k];
  };

  std::vector<ScannedDigest> result;
  result.reserve(scanned.size());
  std::size_t hits = 0;
  for (std::size_t k = 0; k < scanned.size(); ++k) {
    if (digest_of(k).empty()) continue;
    result.push_back({scanned[k].relative_path, digest_of(k)});
    hits += from_cache[k] != nullptr ? 1 : 0;
  }

  // When every file came from the cache and the cache holds nothing else, the new
  // cache would hold the same entries: the file read back whole is left as it is.
  const bool unchanged =
      old_cache && hits == result.size() && hits == scanned.size() && hits == cached.size();
  if (!unchanged) {
    PackScanCache fresh;
    fresh.dosyalar.reserve(scanned.size());
    for (std::size_t k = 0; k < scanned.size(); ++k) {
      if (digest_of(k).empty()) continue;
      fresh.dosyalar.insert_or_assign(scanned[k].relative_path,
                                      Kayit{scanned[k].size, scanned[k].mtime, digest_of(k)});
    }
    (void)replace_file(cache_path, serialize_pack_scan_cache(fresh), "json-part");
  }
  return result;
}

}  // namespace mh::files
