/*
 * Builds the application's context once: one default window, the updater settings passed in, the
 * embedded icon, the page's rights and the embedded asset table. The page's rights hold spans over
 * the static name and pattern tables in this file, so those tables stay valid for as long as any
 * context does. allows_link runs a URL through a small glob matcher against those patterns.
 * with_script_hashes appends the hash sources it is given to the base policy as one script-src
 * directive.
 */
#include "config/app_context.hpp"

#include <utility>

#include "config/asset_key_hash.hpp"
#include "config/embedded_assets.hpp"

namespace mh::app {
namespace {

// The title bar's buttons and drag region, and the page showing itself.
constexpr std::string_view kWindowOperations[] = {"minimize", "close",     "hide",
                                                  "show",     "set_focus", "start_dragging"};

constexpr std::string_view kLinkPatterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// '*' matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text) {
  // star remembers the last '*' seen and resume the text position it was last tried from, which
  // gives the matcher a single backtrack point.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last '*' swallows one more text character and matching restarts after it. For example,
      // "a*c" against "abc": 'c' fails against 'b', resume becomes 2, and 'c' then matches 'c'.
      p = star + 1;
      t = ++resume;
    } else {
      // No '*' has been seen yet, so a mismatch before the first star fails at once.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

// With an empty span the result ends in a bare "; script-src" that has no sources.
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

bool PageRights::allows_window_operation(std::string_view operation) const {
  for (std::string_view granted : window_operations)
    if (granted == operation) return true;
  return false;
}

bool PageRights::allows_link(std::string_view url) const {
  for (std::string_view pattern : link_patterns)
    if (glob_match(pattern, url)) return true;
  return false;
}

std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) {
  return detail::seeded_key_hash(key, seed);
}

// The window list always holds exactly one default MainWindowConfig.
AppContext make_app_context(UpdaterConfig updater) {
  AppConfig config;
  config.windows = {MainWindowConfig{}};
  config.updater = std::move(updater);
  return AppContext{
      .config = std::move(config),
      .default_icon = WindowIcon{.width = 16, .height = 16, .rgba = embedded::window_icon()},
      .rights = PageRights{.window_label = "main",
                           .window_operations = kWindowOperations,
                           .link_patterns = kLinkPatterns},
      .assets = AssetTable(embedded::assets(), embedded::index(), embedded::index_seed(),
                           embedded::script_hashes()),
  };
}

}  // namespace mh::app
