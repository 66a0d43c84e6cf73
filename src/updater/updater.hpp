#pragma once
// The self-updater: built from the installation's update settings, it checks
// the update host, downloads a release's package and verifies its signature.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "updater/minisign.hpp"
#include "updater/update_manifest.hpp"

namespace mh::updater {

inline constexpr std::uint64_t kDefaultMaxPackageBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;

struct UpdaterConfig {
  // The whole address of latest.json.
  std::string endpoint;
  // Base64 of a minisign public-key file.
  std::string pubkey;
  std::string running_version;
  UpdateTarget target = running_target();
  std::uint64_t max_package_bytes = kDefaultMaxPackageBytes;
  // Plain http to a loopback host; development builds only.
  bool allow_loopback_http = false;
  net::HttpSettings http;
};

// Whether `url` may be fetched: https, or http to 127.0.0.1, ::1 or localhost
// when `allow_loopback_http`.
std::expected<void, std::string> check_address(std::string_view url, bool allow_loopback_http);

// The announced package's file name: the last segment of its address's path,
// percent-decoded (as it stands where a sequence is malformed).
std::string announced_file_name(std::string_view url);

// The version a package's file name carries (MAJOR.MINOR.PATCH after a "-",
// "_" or "v", or at the start), its pre-release and build left aside; none
// when it names none.
std::optional<SemanticVersion> version_in_file_name(std::string_view name);

// Whether the signed package is the one offered: never a version at or below
// the running one, and where the signed trusted comment names a file, that
// file is the announced package's and any version it names is the announced
// one. The error says what does not match.
std::expected<void, std::string> matches_offer(const UpdateRelease& release,
                                               const SemanticVersion& running,
                                               std::string_view trusted_comment);

struct DownloadProgress {
  std::uint64_t downloaded = 0;
  // The Content-Length, 0 when the answer has none.
  std::uint64_t total = 0;
};

class Updater {
 public:
  // Fails when an address or the key is unusable or no HTTP client can be made.
  static std::expected<Updater, std::string> make(const UpdaterConfig& config);

  // The release newer than the running version, none when there is no such
  // release; an error when the host cannot be asked or its answer is unusable.
  std::expected<std::optional<UpdateRelease>, std::string> check() const;

  // The package, whole; `on_piece` after every piece of the body, `on_complete`
  // once it has all arrived.
  std::expected<std::string, std::string> download(
      const UpdateRelease& release, const std::function<void(DownloadProgress)>& on_piece,
      const std::function<void()>& on_complete) const;

  // The package's signature against the configured key, and the signed
  // package against the release offered (matches_offer).
  std::expected<void, std::string> verify(const UpdateRelease& release,
                                          std::string_view package) const;

 private:
  UpdaterConfig config_;
  SemanticVersion running_;
  MinisignPublicKey key_;
  net::HttpClientHandle manifest_client_;
  net::HttpClientHandle package_client_;
};

}  // namespace mh::updater
