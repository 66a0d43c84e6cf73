/*
 * Finds the player's skin as a PNG data URI. It tries, in turn, the cache file, the vendor's
 * profile, session and texture services, the default skin entry inside the installed client jar,
 * and the vendor's skin template. player_skin drives this order: an empty username goes straight
 * to the default skin, and a fresh cache entry is used as it stands. Otherwise a lookup runs, and
 * its outcome, found or not, is written to the cache with the request's time. fetch_premium_skin
 * chains three requests, each built from the previous answer: name to profile id, id to session
 * document, and the skin address inside it to the image.
 */
#include "online/skin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <memory>

#include "base/fd.hpp"
#include "files/replace.hpp"
#include "online/auth.hpp"
#include "online/modrinth.hpp"
#include "online/news.hpp"
#include "store/store.hpp"

namespace mh::online {
namespace {

// A client jar holds a few thousand entries; an archive claiming far more is
// not one.
constexpr zip_int64_t kMaxJarEntries = 200'000;
// The profile and session answers are small JSON documents.
constexpr std::uint64_t kMaxLookupBody = std::uint64_t{64} << 10;

// zip_discard closes the archive without writing anything back, which fits an archive opened
// read-only.
struct ArchiveClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

std::unique_ptr<zip_t, ArchiveClose> open_archive(const fs::path& path) {
  // Non-blocking, so a pipe planted at the path never holds the call.
  auto fd = base::open_path(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return nullptr;
  auto info = base::info_of(fd->get());
  // Anything but a regular file, such as a directory or a device, is refused before libzip sees
  // the descriptor.
  if (!info || info->kind != base::FileKind::regular) return nullptr;
  int code = 0;
  std::unique_ptr<zip_t, ArchiveClose> archive(zip_fdopen(fd->get(), ZIP_RDONLY, &code));
  // If zip_fdopen fails, fd still owns the descriptor and closes it on return. On success,
  // releasing it keeps it from being closed twice.
  if (archive) fd->release();  // the archive owns it now
  return archive;
}

bool is_success(long status) {
  return status >= 200 && status < 300;
}

// Unlike profile_id, this does not check the status code; callers judge the body by its content
// instead.
std::optional<std::string> body_of(net::HttpClient& client, std::string url,
                                   std::uint64_t max_bytes) {
  auto answer =
      client.send_and_wait(net::HttpRequest{.url = std::move(url), .max_body_bytes = max_bytes});
  if (!answer) return std::nullopt;
  return std::move(answer->body);
}

std::optional<std::string> profile_id(net::HttpClient& client, const SkinServices& services,
                                      std::string_view username) {
  auto answer = client.send_and_wait(net::HttpRequest{
      .url = profile_lookup_url(services.profile_url, username), .max_body_bytes = kMaxLookupBody});
  // A non-2xx answer, such as the one for an unknown name, ends the lookup with no id.
  if (!answer || !is_success(answer->status)) return std::nullopt;
  auto profile = json::parse(answer->body);
  if (!profile || profile->kind != json::Kind::Object) return std::nullopt;
  const json::Value* id = profile->find("id");
  if (id == nullptr || id->kind != json::Kind::String) return std::nullopt;
  // Only a real profile id goes into the session address.
  if (!is_profile_id(id->text)) return std::nullopt;
  return id->text;
}

std::optional<Skin> fetch_premium_skin(net::HttpClient& client, const SkinServices& services,
                                       std::string_view username) {
  auto id = profile_id(client, services, username);
  if (!id) return std::nullopt;
  // The session answer's status is not looked at: without the texture
  // description the next step fails anyway.
  auto session_body =
      body_of(client, session_lookup_url(services.session_url, *id), kMaxLookupBody);
  if (!session_body) return std::nullopt;
  auto session = json::parse(*session_body);
  if (!session) return std::nullopt;
  // skin_url decodes the base64 textures property and reads textures.SKIN.url from it. Only
  // addresses with an http or https scheme are then fetched.
  auto url = skin_url(*session);
  if (!url || !is_web_address(*url)) return std::nullopt;
  auto image = body_of(client, *url, kMaxSkinBytes);
  // The image must start with the PNG signature, because it is embedded as image/png.
  if (!image || !has_png_signature(*image)) return std::nullopt;
  return Skin{.data_uri = png_data_uri(*image), .premium = true, .slim = is_slim(*session)};
}

Skin default_skin_of(std::string_view image) {
  return Skin{.data_uri = png_data_uri(image), .premium = false, .slim = false};
}

std::optional<Skin> default_skin(net::HttpClient* client, const SkinServices& services,
                                 const fs::path& game_root) {
  // The jar is tried before the network, so with the client installed the default skin costs no
  // request.
  if (auto image = read_zip_entry(skin_client_jar(game_root), kDefaultSkinEntry, kMaxSkinBytes)) {
    return default_skin_of(*image);
  }
  // Without an HTTP client, the jar was the only possible source.
  if (client == nullptr) return std::nullopt;
  auto answer = client->send_and_wait(net::HttpRequest{
      .url = skin_template_url(services.template_url), .max_body_bytes = kMaxSkinBytes});
  if (!answer || !is_success(answer->status) || !has_png_signature(answer->body)) {
    return std::nullopt;
  }
  return default_skin_of(answer->body);
}

}  // namespace

std::string profile_lookup_url(std::string_view profile_base, std::string_view username) {
  return std::string(without_trailing_slashes(profile_base)) + "/users/profiles/minecraft/" +
         percent_encode(username);
}

std::string session_lookup_url(std::string_view session_base, std::string_view id) {
  return std::string(without_trailing_slashes(session_base)) + "/session/minecraft/profile/" +
         std::string(id);
}

std::string skin_template_url(std::string_view template_base) {
  return std::string(without_trailing_slashes(template_base)) + "/SkinTemplates/steve.png";
}

fs::path skin_cache_path(const fs::path& data_folder) {
  return data_folder / "skin-onbellek.json";
}

fs::path skin_client_jar(const fs::path& game_root) {
  const std::string version(kSkinClientVersion);
  return game_root / "versions" / version / (version + ".jar");
}

std::optional<SkinCache> read_skin_cache(const fs::path& path) {
  auto bytes = files::read_whole_file(path);
  if (!bytes) return std::nullopt;
  auto cache = json::read<SkinCache>(*bytes);
  if (!cache) return std::nullopt;
  return std::move(*cache);
}

bool skin_cache_fresh(const SkinCache& cache, std::string_view username, std::uint64_t now) {
  if (cache.username.empty() || cache.username != username) return false;
  // A fetch time later than now counts as age 0, so such a cache is fresh. For example, fetched
  // 1000 and now 44200 gives age 43200, which is not below the lifetime, so the cache is stale.
  const std::uint64_t age = now > cache.fetched ? now - cache.fetched : 0;
  return age < kSkinCacheLifetimeSecs;
}

void write_skin_cache(const fs::path& path, const SkinCache& cache) {
  (void)files::write_file_directly(path, json::pretty(json::to_json(cache)));
}

std::optional<std::string> read_zip_entry(const fs::path& archive_path, std::string_view name,
                                          std::uint64_t max_bytes) {
  auto archive = open_archive(archive_path);
  if (!archive) return std::nullopt;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // A negative count is libzip's error return, and more entries than the cap is not taken for a
  // client jar.
  if (count < 0 || count > kMaxJarEntries) return std::nullopt;
  const zip_int64_t index = zip_name_locate(archive.get(), std::string(name).c_str(), 0);
  if (index < 0) return std::nullopt;
  zip_stat_t stat;
  zip_stat_init(&stat);
  // An entry whose size is not known from the archive's directory is refused, since the buffer
  // below is sized from that value.
  if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
      (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > max_bytes) {
    return std::nullopt;
  }
  std::unique_ptr<zip_file_t, EntryClose> entry(
      zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
  if (!entry) return std::nullopt;
  // One byte more than declared shows an entry that lies about its size.
  std::string bytes(static_cast<std::size_t>(stat.size) + 1, '\0');
  std::size_t got = 0;
  // The loop is needed because zip_fread may return fewer bytes than asked; it stops at the end of
  // the entry, when zip_fread returns 0.
  while (got < bytes.size()) {
    const zip_int64_t n = zip_fread(entry.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // For an entry declared as 100 bytes, the buffer holds 101. Reading 101 bytes or only 90 bytes
  // both fail this check; only exactly 100 passes.
  if (got != stat.size) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

std::optional<Skin> player_skin(const SkinServices& services, const SkinRequest& request) {
  // short_client may fail to build. A null client still allows the jar fallback.
  auto built = short_client(services.extra_ca_file);
  net::HttpClient* client = built ? built->get() : nullptr;
  if (request.username.empty()) return default_skin(client, services, request.game_root);
  if (auto cache = read_skin_cache(request.cache_path);
      cache && skin_cache_fresh(*cache, request.username, request.now)) {
    // A fresh cache holding no skin means the last lookup found none, so the default is served
    // without asking again.
    if (cache->skin) return cache->skin;
    return default_skin(client, services, request.game_root);
  }
  // Without a client there is no lookup, and the cache is left as it was.
  if (client == nullptr) return default_skin(client, services, request.game_root);
  std::optional<Skin> premium = fetch_premium_skin(*client, services, request.username);
  // The outcome is cached even when no skin was found, so such a player is not looked up again
  // until the cache ages out.
  write_skin_cache(request.cache_path, SkinCache{request.username, premium, request.now});
  if (premium) return premium;
  return default_skin(client, services, request.game_root);
}

}  // namespace mh::online
