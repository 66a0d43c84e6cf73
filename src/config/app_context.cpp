#include "config/app_context.hpp"

#include "base/install_settings.hpp"
#include "config/asset_key_hash.hpp"
#include "config/embedded_assets.hpp"

namespace mh::app {
namespace {

// The shell operations the page in "main" may use; nothing else is granted.
constexpr std::string_view kPermissions[] = {
    // application
    "app:allow-name",
    "app:allow-version",
    "app:allow-identifier",
    "app:allow-shell-version",
    "app:allow-bundle-type",
    "app:allow-supports-multiple-windows",
    "app:allow-register-listener",
    "app:allow-remove-listener",
    // events
    "event:allow-listen",
    "event:allow-unlisten",
    "event:allow-emit",
    "event:allow-emit-to",
    // images
    "image:allow-new",
    "image:allow-from-bytes",
    "image:allow-from-path",
    "image:allow-rgba",
    "image:allow-size",
    // menus
    "menu:allow-new",
    "menu:allow-create-default",
    "menu:allow-append",
    "menu:allow-prepend",
    "menu:allow-insert",
    "menu:allow-remove",
    "menu:allow-remove-at",
    "menu:allow-items",
    "menu:allow-get",
    "menu:allow-popup",
    "menu:allow-set-as-app-menu",
    "menu:allow-set-as-window-menu",
    "menu:allow-text",
    "menu:allow-set-text",
    "menu:allow-is-enabled",
    "menu:allow-set-enabled",
    "menu:allow-set-accelerator",
    "menu:allow-is-checked",
    "menu:allow-set-checked",
    "menu:allow-set-icon",
    // tray
    "tray:allow-new",
    "tray:allow-get-by-id",
    "tray:allow-remove-by-id",
    "tray:allow-set-icon",
    "tray:allow-set-menu",
    "tray:allow-set-tooltip",
    "tray:allow-set-title",
    "tray:allow-set-visible",
    "tray:allow-set-icon-as-template",
    "tray:allow-set-show-menu-on-left-click",
    // paths
    "path:allow-resolve",
    "path:allow-join",
    "path:allow-normalize",
    "path:allow-basename",
    "path:allow-dirname",
    "path:allow-extname",
    "path:allow-is-absolute",
    "path:allow-resolve-directory",
    // resources
    "resources:allow-close",
    // webviews
    "webview:allow-get-all-webviews",
    "webview:allow-webview-position",
    "webview:allow-webview-size",
    "webview:allow-internal-toggle-devtools",
    // window: every read-only query ...
    "window:allow-get-all-windows",
    "window:allow-inner-position",
    "window:allow-outer-position",
    "window:allow-inner-size",
    "window:allow-outer-size",
    "window:allow-current-monitor",
    "window:allow-primary-monitor",
    "window:allow-available-monitors",
    "window:allow-monitor-from-point",
    "window:allow-cursor-position",
    "window:allow-scale-factor",
    "window:allow-theme",
    "window:allow-title",
    "window:allow-is-fullscreen",
    "window:allow-is-minimized",
    "window:allow-is-maximized",
    "window:allow-is-focused",
    "window:allow-is-decorated",
    "window:allow-is-resizable",
    "window:allow-is-maximizable",
    "window:allow-is-minimizable",
    "window:allow-is-closable",
    "window:allow-is-visible",
    "window:allow-is-enabled",
    "window:allow-is-always-on-top",
    // ... and the six operations the title bar and the back end need
    "window:allow-close",
    "window:allow-hide",
    "window:allow-minimize",
    "window:allow-set-focus",
    "window:allow-show",
    "window:allow-start-dragging",
    // dialogs
    "dialog:allow-message",
    "dialog:allow-open",
    "dialog:allow-save",
    // opener
    "opener:allow-open-url",
    "opener:allow-reveal-item-in-dir",
    // updater
    "updater:allow-check",
    "updater:allow-download",
    "updater:allow-install",
    "updater:allow-download-and-install",
};

constexpr std::string_view kOpenerUrlPatterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// '*' matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::string ContentSecurityPolicy::with_script_hashes(
    std::span<const std::string_view> hashes) const {
  std::string policy(base);
  policy += "; script-src";
  for (std::string_view hash : hashes) {
    policy += ' ';
    policy += hash;
  }
  return policy;
}

bool CapabilitySet::allows(std::string_view permission) const {
  for (std::string_view granted : permissions)
    if (granted == permission) return true;
  return false;
}

bool CapabilitySet::allows_open_url(std::string_view url) const {
  for (std::string_view pattern : opener_url_patterns)
    if (glob_match(pattern, url)) return true;
  return false;
}

std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) {
  return detail::seeded_key_hash(key, seed);
}

AppContext make_app_context() {
  AppConfig config;
  config.identifier = install_setting(InstallSetting::AppIdentifier);
  config.windows = {MainWindowConfig{}};
  config.updater.endpoints = {install_setting(InstallSetting::UpdateUrl)};
  config.updater.pubkey = install_setting(InstallSetting::UpdatePubkey);
  return AppContext{
      .config = std::move(config),
      .package = PackageInfo{},
      .default_icon = WindowIcon{.width = 16, .height = 16, .rgba = embedded::window_icon()},
      .capabilities = CapabilitySet{.window_label = "main",
                                    .permissions = kPermissions,
                                    .opener_url_patterns = kOpenerUrlPatterns},
      .assets = AssetTable(embedded::assets(), embedded::index(), embedded::index_seed(),
                           embedded::script_hashes()),
  };
}

}  // namespace mh::app
