#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/install_settings.hpp"
#include "temp_dir.hpp"

namespace mh::app {
namespace {

const AppContext& context() {
  static const AppContext built = make_app_context();
  return built;
}

TEST(AppIdentity, NamesTheLauncherAndItsVersion) {
  const AppContext& c = context();
  EXPECT_EQ(c.config.product_name, "Morven Hald Launcher");
  EXPECT_EQ(c.config.version, "0.4.9");
  EXPECT_EQ(c.config.identifier, install_setting(InstallSetting::AppIdentifier));
  EXPECT_FALSE(c.config.identifier.empty());
  EXPECT_EQ(c.config.frontend_dist, "../dist");
  EXPECT_EQ(c.package.name, "Morven Hald Launcher");
  EXPECT_EQ(c.package.version, "0.4.9");
  EXPECT_EQ(c.package.description, "Morven Hald MMORPG launcher");
  EXPECT_EQ(c.package.package_name, "morvenhald-launcher");
}

TEST(AppIdentity, ListsTheFiveBundleIconsWhichExist) {
  const auto& icons = context().config.bundle_icons;
  const std::vector<std::string_view> expected = {"icons/32x32.png", "icons/128x128.png",
                                                  "icons/128x128@2x.png", "icons/icon.icns",
                                                  "icons/icon.ico"};
  ASSERT_EQ(std::vector<std::string_view>(icons.begin(), icons.end()), expected);
  for (std::string_view icon : icons) {
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(MH_SOURCE_DIR) / icon, ec))
        << icon;
  }
}

TEST(MainWindowConfig, IsTheOnlyWindowAndHasAFixedSize) {
  ASSERT_EQ(context().config.windows.size(), 1u);
  const MainWindowConfig& w = context().config.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Morven Hald");
  EXPECT_EQ(std::vector({w.width, w.height, w.min_width, w.min_height, w.max_width, w.max_height}),
            std::vector({1180, 740, 1180, 740, 1180, 740}));
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.maximizable);
  EXPECT_TRUE(w.centered);
}

TEST(MainWindowConfig, DrawsItsOwnFrameInTheDarkTheme) {
  const MainWindowConfig& w = context().config.windows.front();
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.shadow);
  EXPECT_EQ(w.theme, Theme::Dark);
  EXPECT_TRUE(w.minimizable && w.closable);
  EXPECT_TRUE(w.visible && w.focused && w.focusable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.visible_on_all_workspaces);
  EXPECT_FALSE(w.skip_taskbar || w.content_protected);
  EXPECT_TRUE(w.drag_drop_events && w.javascript);
  EXPECT_FALSE(w.zoom_hotkeys || w.browser_extensions || w.incognito);
}

TEST(WindowIcon, IsTheEmbedded16By16RgbaIconFile) {
  const WindowIcon& icon = context().default_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  std::ifstream in(std::filesystem::path(MH_SOURCE_DIR) / "icons/window-16x16.rgba",
                   std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(file.size(), 1024u);
  EXPECT_EQ(std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), file);
}

TEST(ContentSecurityPolicy, BaseIsThreeDirectivesIn111Characters) {
  const ContentSecurityPolicy& csp = context().config.csp;
  EXPECT_EQ(csp.base.size(), 111u);
  EXPECT_EQ(csp.base,
            "default-src 'self'; img-src 'self' asset: http://asset.localhost data: https:; "
            "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(csp.base.find("script-src"), std::string_view::npos);
}

TEST(ContentSecurityPolicy, ServedPolicyEndsWithTheScriptHashSources) {
  const ContentSecurityPolicy& csp = context().config.csp;
  const std::string_view hashes[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  EXPECT_EQ(csp.with_script_hashes(hashes),
            std::string(csp.base) + "; script-src 'sha256-AAAA' 'sha256-BBBB'");

  const auto embedded = context().assets.script_hashes();
  ASSERT_EQ(embedded.size(), 1u);
  const std::string served = csp.with_script_hashes(embedded);
  EXPECT_TRUE(served.ends_with("; script-src " + std::string(embedded.front()))) << served;
}

TEST(ContentSecurityPolicy, WithoutHashesAdmitsNoScript) {
  EXPECT_EQ(context().config.csp.with_script_hashes({}),
            std::string(context().config.csp.base) + "; script-src");
}

class GrantedPermission : public ::testing::TestWithParam<std::string_view> {};

TEST_P(GrantedPermission, IsAllowed) {
  EXPECT_TRUE(context().capabilities.allows(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Capabilities, GrantedPermission,
    ::testing::Values("window:allow-minimize", "window:allow-close", "window:allow-hide",
                      "window:allow-show", "window:allow-set-focus", "window:allow-start-dragging",
                      "window:allow-inner-size", "window:allow-is-focused",
                      "window:allow-scale-factor", "app:allow-version", "event:allow-listen",
                      "event:allow-emit-to", "image:allow-from-bytes", "menu:allow-create-default",
                      "tray:allow-set-tooltip", "path:allow-join", "resources:allow-close",
                      "webview:allow-internal-toggle-devtools", "dialog:allow-message",
                      "dialog:allow-open", "dialog:allow-save", "opener:allow-open-url",
                      "opener:allow-reveal-item-in-dir", "updater:allow-check",
                      "updater:allow-download", "updater:allow-install",
                      "updater:allow-download-and-install"));

class RefusedPermission : public ::testing::TestWithParam<std::string_view> {};

TEST_P(RefusedPermission, IsRefused) {
  EXPECT_FALSE(context().capabilities.allows(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Capabilities, RefusedPermission,
                         ::testing::Values("window:allow-set-size", "window:allow-set-position",
                                           "window:allow-maximize", "window:allow-toggle-maximize",
                                           "window:allow-set-title", "window:allow-set-resizable",
                                           "window:allow-set-fullscreen", "window:allow-unminimize",
                                           "window:allow-minimize ", "Window:allow-minimize",
                                           "window:allow-*", "window:", "", "shell:allow-execute",
                                           "fs:allow-read-file"));

TEST(Capabilities, BelongToTheMainWindow) {
  EXPECT_EQ(context().capabilities.window_label, "main");
}

struct OpenUrl {
  std::string_view url;
  bool allowed;
};

class OpenerUrl : public ::testing::TestWithParam<OpenUrl> {};

TEST_P(OpenerUrl, IsAllowedOnlyWhenAPatternMatches) {
  EXPECT_EQ(context().capabilities.allows_open_url(GetParam().url), GetParam().allowed)
      << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Capabilities, OpenerUrl,
    ::testing::Values(OpenUrl{"https://x", true}, OpenUrl{"http://example.com/a?b=1", true},
                      OpenUrl{"https://", true}, OpenUrl{"mailto:destek@example.com", true},
                      OpenUrl{"tel:+905551112233", true}, OpenUrl{"ftp://x", false},
                      OpenUrl{"file:///etc/passwd", false}, OpenUrl{"javascript:alert(1)", false},
                      OpenUrl{"data:text/html,x", false}, OpenUrl{"https:/x", false},
                      OpenUrl{" https://x", false}, OpenUrl{"", false}));

TEST(Updater, UsesTheInstallationsEndpointAndKeyQuietly) {
  const UpdaterConfig& u = context().config.updater;
  EXPECT_EQ(u.endpoints, std::vector<std::string>{install_setting(InstallSetting::UpdateUrl)});
  EXPECT_EQ(u.pubkey, install_setting(InstallSetting::UpdatePubkey));
  EXPECT_EQ(u.windows_install_mode, "quiet");
}

TEST(Updater, DevelopmentBuildsTakeTheEndpointFromTheEnvironment) {
  if (!dev_overrides_enabled()) GTEST_SKIP() << "release builds fix the settings";
  testing::ScopedEnv url("MH_UPDATE_URL", "http://127.0.0.1:9/launcher/latest.json");
  testing::ScopedEnv key("MH_UPDATE_PUBKEY", "a2V5");
  const AppContext fresh = make_app_context();
  EXPECT_EQ(fresh.config.updater.endpoints,
            std::vector<std::string>{"http://127.0.0.1:9/launcher/latest.json"});
  EXPECT_EQ(fresh.config.updater.pubkey, "a2V5");
}

}  // namespace
}  // namespace mh::app
