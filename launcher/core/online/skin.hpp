#pragma once
// The signed-in player's skin for the profile page: looked up through the game
// vendor's profile, session and texture services, kept for twelve hours in
// skin-onbellek.json, and otherwise the game's default skin from the installed
// client jar or the vendor's skin template. Nothing here ever fails loudly:
// every failure degrades to the next source, and finally to no skin.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/codec.hpp"

namespace mh::online {

struct Skin {
  // "data:image/png;base64," and the image.
  std::string data_uri;
  // From the player's own profile; false for the default skin.
  bool premium = false;
  // The profile names the slim arm model; always false for the default skin.
  bool slim = false;
  bool operator==(const Skin&) const = default;
};

// The skin cache: one player's last lookup.
struct SkinCache {
  std::string username;
  // None when the lookup found no skin of the player's own.
  std::optional<Skin> skin;
  // Unix seconds when the command that looked up started.
  std::uint64_t fetched = 0;
  bool operator==(const SkinCache&) const = default;
};

inline constexpr std::uint64_t kSkinCacheLifetimeSecs = 43'200;
inline constexpr std::string_view kSkinClientVersion = "1.21.4";
inline constexpr std::string_view kDefaultSkinEntry =
    "assets/minecraft/textures/entity/player/wide/steve.png";
// A skin is a few kilobytes; nothing larger is taken as one.
inline constexpr std::uint64_t kMaxSkinBytes = std::uint64_t{1} << 20;

// Lenient standard base64: white space skipped anywhere, the first "=" ends the
// input, padding optional, a lone trailing value dropped; any other byte outside
// the alphabet fails the whole decode.
std::optional<std::string> base64_decode(std::string_view text);
// Standard base64 with "=" padding.
std::string base64_encode(std::string_view bytes);
std::string png_data_uri(std::string_view bytes);
// True when `bytes` begin with the PNG signature's first four bytes.
bool has_png_signature(std::string_view bytes);

// The decoded texture description of a session-service answer: the first
// "textures" property decides.
std::optional<json::Value> textures_json(const json::Value& profile);
// textures.SKIN.url of the texture description.
std::optional<std::string> skin_url(const json::Value& profile);
// textures.SKIN.metadata.model is "slim".
bool is_slim(const json::Value& profile);

// A profile id the session lookup accepts: exactly 32 hex digits.
bool is_profile_id(std::string_view id);
// The address scheme is http or https (in any letter case).
bool is_web_address(std::string_view url);

// The name percent-encoded, so that it can only ever be one path segment.
std::string profile_lookup_url(std::string_view profile_base, std::string_view username);
std::string session_lookup_url(std::string_view session_base, std::string_view id);
std::string skin_template_url(std::string_view template_base);

std::filesystem::path skin_cache_path(const std::filesystem::path& data_folder);
std::filesystem::path skin_client_jar(const std::filesystem::path& game_root);

// The cache as stored; none when missing, unreadable or malformed.
std::optional<SkinCache> read_skin_cache(const std::filesystem::path& path);
// Fresh for `username` at `now`: same non-empty name byte for byte, and younger
// than the lifetime (a time in the future counts as age 0).
bool skin_cache_fresh(const SkinCache& cache, std::string_view username, std::uint64_t now);
// Written directly over the old file, its folder created first; errors ignored.
void write_skin_cache(const std::filesystem::path& path, const SkinCache& cache);

// The entry `name` of the zip archive at `archive`, read whole; none when the
// archive or the entry cannot be read or the entry is larger than `max_bytes`.
std::optional<std::string> read_zip_entry(const std::filesystem::path& archive,
                                          std::string_view name, std::uint64_t max_bytes);

// The vendor's services and what the requests trust.
struct SkinServices {
  std::string profile_url;
  std::string session_url;
  std::string template_url;
  std::string extra_ca_file;
};

// What one call works with, resolved by the caller.
struct SkinRequest {
  std::string username;
  std::filesystem::path game_root;
  std::filesystem::path cache_path;
  std::uint64_t now = 0;
};

// The skin to show, or none when no image at all could be had.
std::optional<Skin> player_skin(const SkinServices& services, const SkinRequest& request);

}  // namespace mh::online

namespace mh::json {

template <>
struct RecordTraits<online::Skin> {
  static constexpr std::string_view name = "Skin";
  static constexpr auto fields = std::tuple{
      field("dataUri", &online::Skin::data_uri, Presence::Required),
      field("premium", &online::Skin::premium, Presence::Required),
      field("slim", &online::Skin::slim, Presence::Required),
  };
};

template <>
struct RecordTraits<online::SkinCache> {
  static constexpr std::string_view name = "Onbellek";
  static constexpr auto fields = std::tuple{
      field("username", &online::SkinCache::username),
      field("skin", &online::SkinCache::skin),
      field("fetched", &online::SkinCache::fetched),
  };
};

}  // namespace mh::json
