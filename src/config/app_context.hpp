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

namespace mh::app {

struct PackageInfo {
  std::string_view name = "Morven Hald Launcher";
  std::string_view version = "0.4.9";
  std::string_view description = "Morven Hald MMORPG launcher";
  std::string_view package_name = "morvenhald-launcher";
};

// 16 x 16, 8-bit RGBA.
struct WindowIcon {
  std::uint32_t width = 16;
  std::uint32_t height = 16;
  std::span<const std::uint8_t> rgba;
};

enum class Theme { Light, Dark };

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
  bool maximizable = false;
  bool minimizable = true;
  bool closable = true;
  bool decorations = false;
  bool shadow = true;
  Theme theme = Theme::Dark;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop_events = true;
  bool javascript = true;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool incognito = false;
};

struct ContentSecurityPolicy {
  // Three directives; the shell completes it with the script hashes.
  std::string_view base =
      "default-src 'self'; img-src 'self' asset: http://asset.localhost data: https:; "
      "style-src 'self' 'unsafe-inline'";

  // The policy as served: the base followed by a script-src of the hash sources.
  std::string with_script_hashes(std::span<const std::string_view> hashes) const;
};

// The rights of the window "main" in the shell. Permissions are "group:operation"
// texts; the opener's URLs are matched against its patterns.
struct CapabilitySet {
  std::string_view window_label = "main";
  std::span<const std::string_view> permissions;
  std::span<const std::string_view> opener_url_patterns;

  bool allows(std::string_view permission) const;
  bool allows_open_url(std::string_view url) const;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string_view windows_install_mode = "quiet";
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
  std::string_view product_name = "Morven Hald Launcher";
  std::string_view version = "0.4.9";
  std::string identifier;
  std::vector<MainWindowConfig> windows;
  ContentSecurityPolicy csp;
  std::string_view frontend_dist = "../dist";
  std::array<std::string_view, 5> bundle_icons = {"icons/32x32.png", "icons/128x128.png",
                                                  "icons/128x128@2x.png", "icons/icon.icns",
                                                  "icons/icon.ico"};
  UpdaterConfig updater;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon default_icon;
  CapabilitySet capabilities;
  AssetTable assets;
};

AppContext make_app_context();

}  // namespace mh::app
