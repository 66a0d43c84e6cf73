// The first start in the real window against the test world: the page opens on
// its sign-in screen, is driven through its own fields and buttons through the
// two-step sign-in, and ends in the shell with the server state. And the
// sign-in screen's motes while the window is hidden the way play hides it.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "config/app_context.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/window_test_support.hpp"
#include "temp_dir.hpp"
#include "test_world.hpp"

namespace mh::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kSource = MH_SOURCE_DIR;
const fs::path kArtefacts = MH_TEST_ARTEFACT_DIR;

// Records the policy violations from the document's start.
constexpr const char* kWatchPolicy = R"JS(
window.__mhViolations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.__mhViolations.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
});
)JS";

// Run once the page has loaded: types into the page's own fields and presses
// its own buttons as a player would, noting what each screen said, and answers
// through the bridge with what it saw.
constexpr const char* kSignIn = R"JS((async () => {
  const seen = { steps: [] };
  const until = (test, what, ms = 15000) => new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      const found = test();
      if (found) return resolve(found);
      if (Date.now() - started > ms) return reject(new Error('no ' + what));
      setTimeout(poll, 50);
    };
    poll();
  });
  const type = (input, text) => {
    input.focus();
    input.value = text;
    input.dispatchEvent(new InputEvent('input', { bubbles: true, data: text }));
  };
  const text = (selector) => document.querySelector(selector)?.textContent ?? null;
  const submit = () => document.querySelector('button[type="submit"]');
  // The page moves the focus once the field is drawn, a frame after it exists.
  const focuses = (field) =>
    until(() => document.activeElement === field, 'focus', 3000).then(() => true, () => false);
  try {
    const name = await until(() => document.querySelector('input[name="username"]'), 'sign-in');
    seen.steps.push({ heading: text('h1'), button: submit().textContent,
                      focused: await focuses(name) });
    type(name, 'IkiAdim');
    type(document.querySelector('input[name="password"]'), 'demo1234');
    await until(() => !submit().disabled, 'enabled button');
    submit().click();
    const code = await until(() => document.querySelector('input[name="code"]'), 'code field');
    seen.steps.push({ heading: text('h1'), button: submit().textContent,
                      focused: await focuses(code) });
    type(code, '123456');
    await until(() => !submit().disabled, 'enabled button');
    submit().click();
    await until(() => document.querySelector('.shell[data-state="idle"]'), 'idle shell', 30000);
    await until(() => text('.server-text') === '23 kişi çevrimiçi', 'server state');
    seen.shell = { brand: text('.brand'), version: text('.version-chip'),
                   page: text('.page-label'), server: text('.server-text') };
  } catch (error) {
    seen.error = String(error);
  }
  seen.violations = window.__mhViolations.slice();
  window.webkit.messageHandlers.mh.postMessage({ cmd: 'page_reading', args: seen });
})();)JS";

WebKitWebView* view_of(platform::Shell& shell) {
  return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(gtk_shell_window(shell))));
}

GdkPixbuf* grab(platform::Shell& shell) {
  GtkWidget* window = GTK_WIDGET(gtk_shell_window(shell));
  if (window == nullptr) return nullptr;
  GdkWindow* surface = gtk_widget_get_window(window);
  return gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                    gdk_window_get_height(surface));
}

void drive_page(WebKitWebView* view) {
  WebKitUserScript* watch =
      webkit_user_script_new(kWatchPolicy, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), watch);
  webkit_user_script_unref(watch);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* loaded, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     webkit_web_view_evaluate_javascript(loaded, kSignIn, -1, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr);
                   }),
                   nullptr);
}

std::string env_of(const testing::TestWorld& world, const char* name) {
  const json& env = world.info()["env"];
  return env.contains(name) ? env[name].get<std::string>() : std::string();
}

commands::CommandEnvironment environment_of(const testing::TestWorld& world, const fs::path& home) {
  return {.data_folder = home / "data" / "Morvenhald",
          .manifest_url = env_of(world, "MH_MANIFEST_URL"),
          .http = net::HttpSettings{.extra_ca_file = world.ca_file()},
          .site_url = env_of(world, "MH_SITE_URL"),
          .catalogue_url = env_of(world, "MH_CATALOGUE_URL"),
          .update = {.endpoint = env_of(world, "MH_UPDATE_URL"),
                     .pubkey = env_of(world, "MH_UPDATE_PUBKEY")},
          .data_folder_found = true};
}

// Called with the name of a moment: once the sign-in screen has stood a second,
// notes how many of the motes' animations moved over 800 ms and what the
// document knows of its visibility, and answers through the bridge.
constexpr const char* kSampleMotes = R"JS((async (moment) => {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  for (let i = 0; i < 300 && !document.querySelector('.login'); i += 1) await sleep(50);
  await sleep(1000);
  const times = () => document.getAnimations()
    .filter((animation) => animation.animationName === 'mote')
    .map((animation) => animation.currentTime);
  const before = times();
  await sleep(800);
  const after = times();
  window.webkit.messageHandlers.mh.postMessage({ cmd: 'page_reading', args: {
    moment, motes: before.length, moved: after.filter((time, i) => time !== before[i]).length,
    visibility: document.visibilityState,
    unseen: document.documentElement.hasAttribute('data-unseen') } });
}))JS";

void sample_motes(platform::Shell& shell, const std::string& moment) {
  const std::string call = std::string(kSampleMotes) + "('" + moment + "')";
  webkit_web_view_evaluate_javascript(view_of(shell), call.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Each case runs against the demo world as shipped (its server address, pack
// label and all resolve), in a home of its own.
class GtkSignIn : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    std::string why;
    world_ = testing::TestWorld::start((kSource / "tests/world/scenarios/demo.json").string(), why);
    ASSERT_NE(world_, nullptr) << why;
    environment_ = environment_of(*world_, home_.path());
    ASSERT_FALSE(environment_.site_url.empty()) << world_->info().dump();
  }

  testing::TempDir home_;
  std::unique_ptr<testing::TestWorld> world_;
  commands::CommandEnvironment environment_;
};

TEST_F(GtkSignIn, AFirstStartSignsInWithTwoStepsThroughThePageIntoTheShell) {
  const commands::CommandEnvironment& environment = environment_;
  app::Dispatcher dispatcher(environment);
  auto commands = dispatcher.invoke_handler();

  std::optional<json> seen;
  GdkPixbuf* picture = nullptr;
  const app::AppContext context = app::make_app_context({});
  auto setup = [&environment](platform::Shell& shell) {
    app::app_setup(shell, environment);
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    drive_page(view_of(shell));
  };
  auto handler = [&](platform::Shell& shell, platform::CommandCall call) {
    if (call.name != "page_reading") return commands(shell, std::move(call));
    seen = json::parse(call.args);
    call.answer("null");
    // A moment for the last frame to be painted before the picture.
    struct Later {
      platform::Shell* shell;
      GdkPixbuf** picture;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 600,
        [](gpointer data) -> gboolean {
          auto* later = static_cast<Later*>(data);
          *later->picture = grab(*later->shell);
          later->shell->request_exit(0);
          return G_SOURCE_REMOVE;
        },
        new Later{&shell, &picture}, [](gpointer data) { delete static_cast<Later*>(data); });
    return true;
  };
  auto made = make_gtk_shell(context, {setup, handler});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(testing::run_with_deadline(**made, 60), 0) << "the page did not answer in time";
  dispatcher.close();

  ASSERT_TRUE(seen.has_value()) << "the page's script did not call back";
  // A copy, not a reference: a missing key reads as null instead of asserting.
  json got = seen.value_or(json());
  SCOPED_TRACE(got.dump());
  EXPECT_FALSE(got.contains("error"));
  EXPECT_EQ(got["steps"], json::parse(R"([
    {"heading": "Site hesabınızla giriş yapın", "button": "GİRİŞ YAP", "focused": true},
    {"heading": "İki adımlı doğrulama", "button": "DOĞRULA", "focused": true}])"));
  EXPECT_EQ(got["shell"], json::parse(R"({"brand": "Morven Hald", "version": "v0.4.9",
    "page": "Ana sayfa", "server": "23 kişi çevrimiçi"})"));
  EXPECT_EQ(got["violations"], json::array());

  ASSERT_NE(picture, nullptr) << "the window could not be grabbed";
  fs::create_directories(kArtefacts);
  const fs::path shot = kArtefacts / "shell-in-window.png";
  GError* error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save(picture, shot.c_str(), "png", &error, nullptr))
      << (error != nullptr ? error->message : "");
  g_object_unref(picture);
  RecordProperty("window_picture", shot.string());
}

// The hidden window's page is told so by the engine itself: its motes stand
// still while the window is hidden and move again once it shows.
TEST_F(GtkSignIn, TheSignInScreensMotesStandStillWhileTheWindowIsHidden) {
  const commands::CommandEnvironment& environment = environment_;
  app::Dispatcher dispatcher(environment);
  auto commands = dispatcher.invoke_handler();

  const app::AppContext context = app::make_app_context({});
  const std::string label(context.rights.window_label);
  json seen = json::object();
  auto setup = [&environment](platform::Shell& shell) {
    app::app_setup(shell, environment);
    // The engine asks for reduced motion when GTK's animations are off.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
    g_signal_connect(view_of(shell), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) {
                         sample_motes(*static_cast<platform::Shell*>(data), "shown");
                       }
                     }),
                     &shell);
  };
  // Each reading leads to the next moment: hidden after shown, shown again
  // after hidden; the window's change comes first.
  auto handler = [&](platform::Shell& shell, platform::CommandCall call) {
    if (call.name != "page_reading") return commands(shell, std::move(call));
    const json reading = json::parse(call.args);
    call.answer("null");
    const std::string moment = reading.value("moment", "");
    seen[moment] = reading;
    if (moment == "shown") {
      EXPECT_TRUE(shell.window_op(label, platform::WindowOp::Hide));
      sample_motes(shell, "hidden");
    } else if (moment == "hidden") {
      EXPECT_TRUE(shell.window_op(label, platform::WindowOp::Show));
      sample_motes(shell, "shown again");
    } else {
      shell.request_exit(0);
    }
    return true;
  };
  auto made = make_gtk_shell(context, {setup, handler});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(testing::run_with_deadline(**made, 60), 0) << "the page did not answer in time";
  dispatcher.close();

  SCOPED_TRACE(seen.dump());
  for (const char* moment : {"shown", "hidden", "shown again"}) {
    ASSERT_TRUE(seen.contains(moment)) << moment;
    EXPECT_EQ(seen[moment]["motes"], 8) << moment;
  }
  EXPECT_EQ(seen["shown"]["moved"], 8);
  EXPECT_EQ(seen["shown"]["visibility"], "visible");
  EXPECT_EQ(seen["hidden"]["moved"], 0);
  EXPECT_EQ(seen["hidden"]["visibility"], "hidden");
  EXPECT_EQ(seen["hidden"]["unseen"], true);
  EXPECT_EQ(seen["shown again"]["moved"], 8);
  EXPECT_EQ(seen["shown again"]["unseen"], false);
}

}  // namespace
}  // namespace mh::shell
