/*
 * Checks update addresses, derives the package's file name and the version it carries, and drives
 * one update through the Updater: make validates the configuration and builds two HTTP clients,
 * check fetches and reads the manifest, download fetches the package while reporting progress, and
 * verify checks the minisign signature before matching the signed package against the offer.
 * Updater keeps the parsed running version and key from make so that check and verify compare
 * against the same values. check_address runs on the endpoint in make and on the package address
 * both before and after download, so a redirect cannot move a fetch off https.
 */
#include "updater/updater.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

namespace mh::updater {
namespace {

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

// The host of an http(s) address: after the scheme, before the port, path,
// query or fragment. Addresses with user information are not used here.
std::expected<std::string_view, std::string> host_of(std::string_view rest) {
  // With no '/', '?' or '#', end is npos and substr keeps the whole rest as the authority.
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected(std::string("addresses with user information are not used"));
  }
  std::string_view host = authority;
  // A bracketed IPv6 host keeps its brackets, so "[::1]:8080" gives "[::1]", the spelling
  // is_loopback_host compares against; its inner colons are not taken as a port separator.
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("malformed host"));
    host = host.substr(0, close + 1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::unexpected(std::string("the address has no host"));
  return host;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string describe_failure(const net::HttpFailure& failure) {
  return failure.text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns nullopt on a '%' without two hex digits after it, so the caller can fall back to the raw
// text; for example "a%2" fails, while "a%20b" gives "a b".
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '%') {
      out += text[k];
      continue;
    }
    // A '%' at k needs text[k + 1] and text[k + 2], so k + 2 must be a valid index.
    if (k + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[k + 1]);
    const int low = hex_value(text[k + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    // Together with the loop's ++k, this steps past the '%' and both hex digits.
    k += 2;
  }
  return out;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string core_text(const SemanticVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.patch);
}

}  // namespace

std::expected<void, std::string> check_address(std::string_view url, bool allow_loopback_http) {
  const std::string lower = lowercase(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  const std::string shown(url);
  if (lower.starts_with("https://")) {
    auto host = host_of(url.substr(8));
    if (!host) return std::unexpected(host.error() + " (" + shown + ")");
    return {};
  }
  if (lower.starts_with("http://")) {
    auto host = host_of(url.substr(7));
    if (!host) return std::unexpected(host.error() + " (" + shown + ")");
    // The host is lowered so that "LOCALHOST" also counts as loopback; any other host on plain
    // http is refused even when loopback is allowed.
    if (allow_loopback_http && is_loopback_host(lowercase(*host))) return {};
    return std::unexpected("refusing the plain http address " + shown + ": https is required");
  }
  return std::unexpected("unsupported address " + shown + ": https is required");
}

std::string announced_file_name(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  if (const std::size_t scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    const std::size_t slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  // When there is no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is used.
  const std::string_view last = path.substr(path.rfind('/') + 1);
  return percent_decoded(last).value_or(std::string(last));
}

std::optional<SemanticVersion> version_in_file_name(std::string_view name) {
  for (std::size_t at = 0; at < name.size(); ++at) {
    // A version may only start at the beginning or right after '-', '_' or 'v'; in "x86_64" the
    // '8' is skipped and the run "64" that follows '_' then fails to parse.
    const bool boundary =
        at == 0 || name[at - 1] == '-' || name[at - 1] == '_' || name[at - 1] == 'v';
    if (!is_digit(name[at]) || !boundary) continue;
    std::size_t end = at;
    while (end < name.size() && (is_digit(name[end]) || name[end] == '.')) ++end;
    std::string_view run = name.substr(at, end - at);
    // A dot that ends the run starts an extension.
    while (run.ends_with('.')) run.remove_suffix(1);
    // Letters straight after the digits make it part of another word.
    const std::size_t after = at + run.size();
    // For "launcher-1.4.2rc.zip" the letters after "1.4.2" mark it as part of a word and it is
    // skipped, while "launcher-1.4.2.zip" trims to "1.4.2" and is parsed.
    if (after < name.size() && std::isalnum(static_cast<unsigned char>(name[after])) != 0 &&
        name[after - 1] != '.') {
      // Moving to the end of the run keeps a later digit inside it from being tried as a fresh
      // start.
      at = end;
      continue;
    }
    if (auto version = parse_semantic_version(run)) return std::move(*version);
    at = end;
  }
  return std::nullopt;
}

std::expected<void, std::string> matches_offer(const UpdateRelease& release,
                                               const SemanticVersion& running,
                                               std::string_view trusted_comment) {
  if (release.version <= running) {
    return std::unexpected("version " + release.version_text +
                           " is not newer than the running launcher");
  }
  const std::optional<std::string> signed_file = trusted_comment_file(trusted_comment);
  // When the trusted comment names no file, only the version check above applies.
  if (!signed_file) return {};
  const std::string announced = announced_file_name(release.url);
  if (*signed_file != announced) {
    return std::unexpected("the signed package is " + *signed_file + ", not the announced " +
                           announced);
  }
  if (const auto named = version_in_file_name(*signed_file)) {
    // A run holds only digits and dots, so the version it parses to has no pre-release or build;
    // dropping them from the release's version means only MAJOR.MINOR.PATCH are compared.
    const SemanticVersion offered{
        release.version.major, release.version.minor, release.version.patch, {}, {}};
    if (*named != offered) {
      return std::unexpected("the signed package " + *signed_file + " is version " +
                             core_text(*named) + ", not the announced " + release.version_text);
    }
  }
  return {};
}

std::expected<Updater, std::string> Updater::make(const UpdaterConfig& config) {
  Updater updater;
  // The configuration is stored before any check, but on failure the half-built updater is
  // discarded and only the error returns.
  updater.config_ = config;
  if (auto endpoint = check_address(config.endpoint, config.allow_loopback_http); !endpoint) {
    return std::unexpected("update endpoint: " + endpoint.error());
  }
  auto running = parse_semantic_version(config.running_version);
  if (!running) return std::unexpected("running version: " + running.error());
  updater.running_ = std::move(*running);
  auto key = read_public_key_base64(config.pubkey);
  if (!key) return std::unexpected(key.error());
  updater.key_ = *key;

  net::HttpSettings manifest_settings = config.http;
  manifest_settings.accept = "application/json";
  // The manifest client is capped at kMaxManifestBytes, 1 MiB, whatever config.http allows; the
  // package client below uses config.max_package_bytes instead.
  manifest_settings.max_body_bytes = kMaxManifestBytes;
  auto manifest_client = net::make_http_client(std::move(manifest_settings));
  if (!manifest_client) return std::unexpected(manifest_client.error().detail);
  updater.manifest_client_ = std::move(*manifest_client);

  // The package is counted as it arrives, so it is never decoded on the way.
  net::HttpSettings package_settings = config.http;
  package_settings.accept = "application/octet-stream";
  package_settings.accept_gzip = false;
  package_settings.max_body_bytes = config.max_package_bytes;
  auto package_client = net::make_http_client(std::move(package_settings));
  if (!package_client) return std::unexpected(package_client.error().detail);
  updater.package_client_ = std::move(*package_client);
  return updater;
}

std::expected<std::optional<UpdateRelease>, std::string> Updater::check() const {
  net::HttpResult answer = manifest_client_->get_and_wait(config_.endpoint);
  if (!answer) return std::unexpected(describe_failure(answer.error()));
  // 204 No Content means the host offers no release, which is not an error.
  if (answer->status == 204) return std::nullopt;
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected("the update host answered status " + std::to_string(answer->status) +
                           " (" + config_.endpoint + ")");
  }
  const std::vector<std::string> keys = target_keys(config_.target);
  auto release = read_update_manifest(answer->body, keys);
  if (!release) return std::unexpected(release.error());
  // A manifest at or below the running version is treated like no release, not as an error;
  // matches_offer checks this again after verification.
  if (release->version <= running_) return std::nullopt;
  return std::optional<UpdateRelease>(std::move(*release));
}

std::expected<std::string, std::string> Updater::download(
    const UpdateRelease& release, const std::function<void(DownloadProgress)>& on_piece,
    const std::function<void()>& on_complete) const {
  if (auto address = check_address(release.url, config_.allow_loopback_http); !address) {
    return std::unexpected("package: " + address.error());
  }
  // Counted by the client's thread alone.
  auto downloaded = std::make_shared<std::uint64_t>(0);
  net::HttpRequest request{.url = release.url};
  request.on_piece = [downloaded, &on_piece](const net::BodyPiece& piece) {
    // Bodies of answers outside 2xx are neither counted nor reported, so progress reflects only
    // the package itself.
    if (piece.status < 200 || piece.status > 299) return;
    *downloaded += piece.bytes.size();
    // With no Content-Length, total is 0; a progress consumer must not divide by it.
    if (on_piece) on_piece({.downloaded = *downloaded, .total = piece.content_length.value_or(0)});
  };
  net::HttpResult answer = package_client_->send_and_wait(std::move(request));
  if (!answer) return std::unexpected(describe_failure(answer.error()));
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected("the package download answered status " +
                           std::to_string(answer->status) + " (" + release.url + ")");
  }
  // A redirect may not lead the package off https either.
  if (auto landed = check_address(answer->url, config_.allow_loopback_http); !landed) {
    return std::unexpected("package: " + landed.error());
  }
  // on_complete runs only after the status and final address checks pass.
  if (on_complete) on_complete();
  return std::move(answer->body);
}

std::expected<void, std::string> Updater::verify(const UpdateRelease& release,
                                                 std::string_view package) const {
  // A malformed signature fails here, before any cryptographic work.
  auto signature = read_signature_base64(release.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto verified = updater::verify(key_, *signature, package); !verified) return verified;
  // Only now is the trusted comment known to be the signer's.
  return matches_offer(release, running_, signature->trusted_comment);
}

}  // namespace mh::updater
