#pragma once
// Everything the shell needs to know about the application, built once at
// start-up by make_app_context and never changed afterwards.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mh/version.hpp"

namespace mh::app {

// 16 x 16, 8-bit RGBA.
struct WindowIcon {
  std::uint32_t width = 16;
  std::uint32_t height = 16;
  std::span<const std::uint8_t> rgba;
};

enum class Theme { Light, Dark };

// The one window; every option here is one the shells apply.
struct MainWindowConfig {
  std::string_view label = "main";
  std::string_view url = "index.html";
  std::string_view title = "Morven Hald";
  int width = 1180;
  int height = 740;
  int min_width = 1180;
  int min_height = 740;
  int max_width = 1180;
  int max_height = 740;
  bool centered = true;
  bool resizable = false;
  bool closable = true;
  bool decorations = false;
  Theme theme = Theme::Dark;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool javascript = true;
};

struct ContentSecurityPolicy {
  // Three directives; the shell completes it with the script hashes.
  std::string_view base =
      "default-src 'self'; img-src 'self' asset: http://asset.localhost data: https:; "
      "style-src 'self' 'unsafe-inline'";

  // The policy as served: the base followed by a script-src of the hash sources.
  std::string with_script_hashes(std::span<const std::string_view> hashes) const;
};

// What the page in the window "main" may ask of the shell itself, beside the
// launcher's commands (which need no grant): the window operations of its
// title bar, by the names the bridge carries, and the links the opener opens.
// Anything else the page asks the shell for is refused.
struct PageRights {
  std::string_view window_label = "main";
  std::span<const std::string_view> window_operations;
  // '*' matches any run of characters, everything else itself.
  std::span<const std::string_view> link_patterns;

  bool allows_window_operation(std::string_view operation) const;
  bool allows_link(std::string_view url) const;
};

// What the update commands check against. The installer's mode is Windows's
// alone and has no setting here.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct EmbeddedAsset {
  std::string_view key;   // URL path, e.g. "/index.html"
  std::string_view mime;  // Content-Type to serve it with
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;  // decompressed size
};

// The embedded page files, looked up by exact key through a perfect-hash index.
class AssetTable {
 public:
  AssetTable(std::span<const EmbeddedAsset> assets, std::span<const std::int32_t> index,
             std::uint64_t seed, std::span<const std::string_view> script_hashes)
      : assets_(assets), index_(index), seed_(seed), script_hashes_(script_hashes) {}

  const EmbeddedAsset* find(std::string_view key) const;
  std::span<const EmbeddedAsset> all() const { return assets_; }
  // The policy's hash sources, e.g. 'sha256-...'.
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

  // The asset's bytes, decompressed.
  static std::expected<std::string, std::string> contents(const EmbeddedAsset& asset);

 private:
  std::span<const EmbeddedAsset> assets_;
  std::span<const std::int32_t> index_;
  std::uint64_t seed_;
  std::span<const std::string_view> script_hashes_;
};

// The hash the generated index is built with; the generator uses the same one.
std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed);

struct AppConfig {
  // The running version, as the update check compares it.
  std::string_view version = kLauncherVersion;
  std::vector<MainWindowConfig> windows;
  ContentSecurityPolicy csp;
  UpdaterConfig updater;
};

struct AppContext {
  AppConfig config;
  WindowIcon default_icon;
  PageRights rights;
  AssetTable assets;
};

// `updater` is what start-up resolved from the installation settings.
AppContext make_app_context(UpdaterConfig updater);

}  // namespace mh::app
