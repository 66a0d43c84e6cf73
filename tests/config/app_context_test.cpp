// The launcher's own configuration as the shells apply it: the page's rights
// and the embedded page, tried through a running HTTP shell.

#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "shell/http_shell.hpp"
#include "temp_dir.hpp"

namespace mh::app {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

// Given to make_app_context; the Updater test checks that they come back unchanged.
constexpr std::string_view kUpdateEndpoint = "https://updates.example/launcher/latest.json";
constexpr std::string_view kUpdateKey = "the installation's update key";

// Built once, as a function-local static, and shared by every test in this file.
const AppContext& context() {
  static const AppContext built = make_app_context(
      {.endpoints = {std::string(kUpdateEndpoint)}, .pubkey = std::string(kUpdateKey)});
  return built;
}

// The HTTP shell serving the launcher's own configuration and page, with the
// page opened as a browser opens it.
class ServedLauncher : public ::testing::Test {
 protected:
  // Starts the shell on its own thread and waits up to 10 seconds for its announced line, then
  // parses the port and token from it. Before any test runs, the page is loaded once with the
  // token in its query, the way a browser opens it.
  void SetUp() override {
    std::promise<std::string> announced;
    auto line = announced.get_future();
    shell::HttpShellOptions options;
    options.handle_signals = false;
    // Captures the promise by reference; this is valid because SetUp waits on the future before
    // the promise goes out of scope.
    options.announce = [&announced](std::string_view text) {
      announced.set_value(std::string(text));
    };
    auto shell = shell::make_http_shell(context(), {}, std::move(options));
    ASSERT_TRUE(shell) << shell.error();
    shell_ = std::move(*shell);
    loop_ = std::thread([this] { shell_->run(); });
    ASSERT_EQ(line.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::smatch match;
    const std::string text = line.get();
    ASSERT_TRUE(std::regex_match(text, match,
                                 std::regex(R"(serving http://127\.0\.0\.1:(\d+)/\?token=(\w+))")))
        << text;
    port_ = static_cast<unsigned short>(std::stoi(match[1]));
    token_ = match[2];
    ASSERT_EQ(testing::http_request(port_, http::verb::get, "/?token=" + token_).status, 200u);
  }

  void TearDown() override {
    // Acts only when the shell was made and its loop started; after ClosingFromThePageEndsTheRun
    // has already joined the loop, joinable is false and nothing more is done.
    if (shell_ && loop_.joinable()) {
      shell_->request_exit(0);
      loop_.join();
    }
  }

  // Window operations send the token in the X-MH-Token header.
  testing::HttpReply window_op(const std::string& op) {
    return testing::http_request(port_, http::verb::post, "/shell/window/" + op,
                                 {{"X-MH-Token", token_}});
  }

  // Asset requests send the token as a cookie named after the port, as the browser has it after
  // opening the page.
  testing::HttpReply get(const std::string& key) {
    return testing::http_request(port_, http::verb::get, key,
                                 {{"Cookie", "mh_token_" + std::to_string(port_) + "=" + token_}});
  }

  std::unique_ptr<platform::Shell> shell_;
  std::thread loop_;
  unsigned short port_ = 0;
  std::string token_;
};

TEST_F(ServedLauncher, ThePageMayMinimizeAndDragItsWindow) {
  // Each allowed operation answers 200 with an ok null body.
  for (const char* op : {"minimize", "start_dragging", "show", "set_focus", "hide"}) {
    SCOPED_TRACE(op);
    const auto reply = window_op(op);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, R"({"ok":null})");
  }
}

TEST_F(ServedLauncher, ThePageMayNotResizeMoveMaximizeOrRetitleItsWindow) {
  // "Minimize" and "minimize_" are refused too, so allowed names must match exactly, including
  // case.
  for (const char* op : {"set_size", "set_position", "maximize", "toggle_maximize", "set_title",
                         "set_fullscreen", "set_resizable", "Minimize", "minimize_"}) {
    SCOPED_TRACE(op);
    const auto reply = window_op(op);
    EXPECT_EQ(reply.status, 403u);
    EXPECT_NE(reply.body.find("not allowed"), std::string::npos) << reply.body;
  }
}

TEST_F(ServedLauncher, UnminimizingIsTheBackEndsAloneNotThePages) {
  // The page gets 403 for unminimize, while the shell's own window_op performs it.
  EXPECT_EQ(window_op("unminimize").status, 403u);
  EXPECT_TRUE(shell_->window_op("main", platform::WindowOp::Unminimize));
}

TEST_F(ServedLauncher, ClosingFromThePageEndsTheRun) {
  EXPECT_EQ(window_op("close").status, 200u);
  // Closing ends the run loop by itself, so join returns without the request_exit in TearDown.
  loop_.join();
}

// The ten font files of the page, by the names the built page gives them, and
// the package files they are built from.
struct FontFile {
  std::string key;
  std::string source;
};

// Each entry pairs the key the built page uses with the font's source path, relative to the font
// package folder.
const std::vector<FontFile>& page_fonts() {
  static const std::vector<FontFile> fonts = {
      {"/assets/alegreya-400-latin-DtLlO8BS.woff2", "alegreya-sans/files/alegreya-sans-latin-400"},
      {"/assets/alegreya-400-latin-ext-D7N6b6bd.woff2",
       "alegreya-sans/files/alegreya-sans-latin-ext-400"},
      {"/assets/alegreya-500-latin-DS713u5J.woff2", "alegreya-sans/files/alegreya-sans-latin-500"},
      {"/assets/alegreya-500-latin-ext-TH5u60nj.woff2",
       "alegreya-sans/files/alegreya-sans-latin-ext-500"},
      {"/assets/alegreya-700-latin-DEbcy2sF.woff2", "alegreya-sans/files/alegreya-sans-latin-700"},
      {"/assets/alegreya-700-latin-ext-HuHd3-Mg.woff2",
       "alegreya-sans/files/alegreya-sans-latin-ext-700"},
      {"/assets/cinzel-600-latin-Dd5YO2UX.woff2", "cinzel/files/cinzel-latin-600"},
      {"/assets/cinzel-600-latin-ext-BEFdM_VE.woff2", "cinzel/files/cinzel-latin-ext-600"},
      {"/assets/cinzel-800-latin-CwkMVn6z.woff2", "cinzel/files/cinzel-latin-800"},
      {"/assets/cinzel-800-latin-ext-BVA5zD9y.woff2", "cinzel/files/cinzel-latin-ext-800"},
  };
  return fonts;
}

// Example: "cinzel/files/cinzel-latin-600" maps to
// ui/node_modules/@fontsource/cinzel/files/cinzel-latin-600-normal.woff2.
fs::path font_source(const FontFile& font) {
  return fs::path(MH_SOURCE_DIR) / "ui/node_modules/@fontsource" / (font.source + "-normal.woff2");
}

TEST(PageFonts, AreTheTenFilesOfTheTwoFamiliesByTheirExactNames) {
  std::vector<std::string> embedded;
  for (const EmbeddedAsset& asset : context().assets.all())
    if (asset.key.ends_with(".woff2")) embedded.emplace_back(asset.key);
  // Both lists are sorted, so the comparison catches a missing or extra font regardless of the
  // order of the embedded assets.
  std::ranges::sort(embedded);
  std::vector<std::string> expected;
  for (const FontFile& font : page_fonts()) expected.push_back(font.key);
  std::ranges::sort(expected);
  EXPECT_EQ(embedded, expected);
}

TEST_F(ServedLauncher, ServesEachFontEqualToItsSourceFile) {
  for (const FontFile& font : page_fonts()) {
    SCOPED_TRACE(font.key);
    ASSERT_TRUE(fs::is_regular_file(font_source(font))) << font_source(font);
    const auto reply = get(font.key);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_TRUE(reply.body == testing::read_file(font_source(font)))
        << reply.body.size() << " bytes served";
  }
}

TEST_F(ServedLauncher, ServesTheImagesEqualToTheirSourceFiles) {
  // Each pattern allows any eight characters from the given set in the middle of the name.
  const std::pair<std::regex, std::string> images[] = {
      {std::regex("/assets/logo-[A-Za-z0-9_-]{8}\\.png"), "logo.png"},
      {std::regex("/assets/logo-kucuk-[A-Za-z0-9_-]{8}\\.png"), "logo-kucuk.png"},
      {std::regex("/assets/hero-[A-Za-z0-9_-]{8}\\.jpg"), "hero.jpg"},
      {std::regex("/assets/backdrop-[A-Za-z0-9_-]{8}\\.jpg"), "backdrop.jpg"},
  };
  for (const auto& [shape, source] : images) {
    SCOPED_TRACE(source);
    std::string key;
    for (const EmbeddedAsset& asset : context().assets.all())
      if (std::regex_match(std::string(asset.key), shape)) key = asset.key;
    ASSERT_FALSE(key.empty());
    const auto reply = get(key);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_TRUE(reply.body ==
                testing::read_file(fs::path(MH_SOURCE_DIR) / "ui/src/assets" / source));
  }
}

TEST(WindowIcon, IsTheEmbedded16By16RgbaIconFile) {
  const WindowIcon& icon = context().default_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  std::ifstream in(fs::path(MH_SOURCE_DIR) / "icons/window-16x16.rgba", std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  // 16 × 16 pixels × 4 bytes per RGBA pixel = 1024 bytes.
  ASSERT_EQ(file.size(), 1024u);
  EXPECT_EQ(std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), file);
}

TEST(ContentSecurityPolicy, ServedPolicyEndsWithTheScriptHashSources) {
  const ContentSecurityPolicy& csp = context().config.csp;
  const std::string_view hashes[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  // The hash sources are appended after the base policy, in order, as a single script-src
  // directive.
  EXPECT_EQ(csp.with_script_hashes(hashes),
            std::string(csp.base) + "; script-src 'sha256-AAAA' 'sha256-BBBB'");
  // The base policy itself must have no script-src, so the appended directive is the only one.
  EXPECT_EQ(csp.base.find("script-src"), std::string_view::npos);
}

TEST(ContentSecurityPolicy, WithoutHashesAdmitsNoScript) {
  // An empty list leaves a bare script-src, which admits no script at all.
  EXPECT_EQ(context().config.csp.with_script_hashes({}),
            std::string(context().config.csp.base) + "; script-src");
}

struct Link {
  std::string_view url;
  bool allowed;
};

class OpenedLink : public ::testing::TestWithParam<Link> {};

TEST_P(OpenedLink, IsAllowedOnlyWhenAPatternMatches) {
  EXPECT_EQ(context().rights.allows_link(GetParam().url), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    PageRights, OpenedLink,
    ::testing::Values(Link{"https://x", true}, Link{"http://example.com/a?b=1", true},
                      Link{"https://", true}, Link{"mailto:destek@example.com", true},
                      Link{"tel:+905551112233", true}, Link{"ftp://x", false},
                      Link{"file:///etc/passwd", false}, Link{"javascript:alert(1)", false},
                      Link{"data:text/html,x", false}, Link{"https:/x", false},
                      Link{" https://x", false}, Link{"", false}));

TEST(Updater, KeepsTheEndpointAndKeyStartUpResolved) {
  const UpdaterConfig& u = context().config.updater;
  EXPECT_EQ(u.endpoints, std::vector<std::string>{std::string(kUpdateEndpoint)});
  EXPECT_EQ(u.pubkey, kUpdateKey);
}

// The version is the build's; the page's package must not drift from it.
TEST(Version, IsTheBuildsAndThePagePackagesToo) {
  // The version in the context must equal the build's kLauncherVersion.
  EXPECT_EQ(context().config.version, kLauncherVersion);
  const std::string package = testing::read_file(fs::path(MH_SOURCE_DIR) / "ui/package.json");
  // ui/package.json must contain the exact text "version": followed by the same version in quotes.
  EXPECT_NE(package.find("\"version\": \"" + std::string(kLauncherVersion) + "\""),
            std::string::npos);
}

}  // namespace
}  // namespace mh::app
