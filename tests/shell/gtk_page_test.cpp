// The launcher's own page in the window, read and photographed beside the same
// page in Chromium through --serve: both must look the same.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "config/app_context.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/picture.hpp"
#include "shell/window_test_support.hpp"
#include "temp_dir.hpp"

namespace mh::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::cell_luma;
using testing::mean;
using testing::run_with_deadline;

class GtkShellPage : public testing::WindowTest {};

const fs::path kSource = MH_SOURCE_DIR;
const fs::path kArtefacts = MH_TEST_ARTEFACT_DIR;

// The probe both engines evaluate, as an expression.
std::string probe_expression() {
  std::string source = testing::read_file(kSource / "e2e/support/page_probe.js");
  while (!source.empty() &&
         (std::isspace(static_cast<unsigned char>(source.back())) != 0 || source.back() == ';')) {
    source.pop_back();
  }
  return "(" + source + ")";
}

// Records every policy violation from the document's start, before the page's scripts.
constexpr const char* kWatchPolicy = R"JS(
window.__mhViolations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.__mhViolations.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
});
)JS";

// Run in the window once the page has loaded: reads it with the probe as the
// Chromium side does, then checks that an inline script and a plain http image
// are still refused, and answers through the bridge.
std::string reading_script() {
  return R"JS((async () => {
  let reading;
  try {
    reading = await )JS" +
         probe_expression() + R"JS(();
  } catch (error) {
    reading = { error: String(error) };
  }
  reading.violations = window.__mhViolations.slice();
  const inline = document.createElement('script');
  inline.textContent = 'window.__inlineRan = true;';
  document.head.append(inline);
  const httpImage = await new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve('loaded');
    image.onerror = () => resolve('refused');
    image.src = 'http://127.0.0.1:9/bild.png';
  });
  await new Promise((resolve) => setTimeout(resolve, 50));
  const refusals = {
    inlineRan: window.__inlineRan === true,
    httpImage,
    directives: window.__mhViolations.slice(reading.violations.length).map((v) => v.directive),
  };
  window.webkit.messageHandlers.mh.postMessage({ cmd: 'page_reading', args: { reading, refusals } });
})();)JS";
}

WebKitWebView* view_of(platform::Shell& shell) {
  return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(gtk_shell_window(shell))));
}

// What the window showed: the probe's reading, the refusals and, when asked
// for, the window's pixels as the X server has them.
struct WindowRun {
  std::optional<json> answer;
  GdkPixbuf* picture = nullptr;
  WindowRun() = default;
  WindowRun(const WindowRun&) = delete;
  WindowRun& operator=(const WindowRun&) = delete;
  ~WindowRun() {
    if (picture != nullptr) g_object_unref(picture);
  }
};

// Grabs the window from the X server: what the player sees, frame and all.
GdkPixbuf* grab(platform::Shell& shell) {
  GtkWidget* window = GTK_WIDGET(gtk_shell_window(shell));
  if (window == nullptr) return nullptr;
  GdkWindow* surface = gtk_widget_get_window(window);
  return gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                    gdk_window_get_height(surface));
}

// Watches the page for the test: its policy violations from the document's
// start, its console in the test's log, and the reading once it has loaded.
void watch_page(WebKitWebView* view, const std::string& script) {
  WebKitUserScript* watch =
      webkit_user_script_new(kWatchPolicy, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), watch);
  webkit_user_script_unref(watch);
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view),
                                                              TRUE);
  g_signal_connect(
      view, "load-changed",
      G_CALLBACK(+[](WebKitWebView* loaded, WebKitLoadEvent event, const std::string* text) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        webkit_web_view_evaluate_javascript(loaded, text->c_str(),
                                            static_cast<gssize>(text->size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      }),
      const_cast<std::string*>(&script));
}

// Runs the embedded page in the window with the launcher's own hooks and a
// fresh data folder, as --serve runs it for Chromium, until the probe has
// answered; with `picture`, the window is grabbed a moment after, once painted.
void run_page(WindowRun& run, bool picture) {
  testing::TempDir home;
  const commands::CommandEnvironment environment{.data_folder = home / "data" / "Morvenhald"};
  app::Dispatcher dispatcher(environment);
  auto commands = dispatcher.invoke_handler();

  const app::AppContext context = app::make_app_context({});
  const std::string script = reading_script();
  auto setup = [&script, &environment](platform::Shell& shell) {
    app::app_setup(shell, environment);
    // Reduced motion, as on the Chromium side: both stand still for the picture.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    watch_page(view_of(shell), script);
  };
  auto handler = [&](platform::Shell& shell, platform::CommandCall call) {
    if (call.name != "page_reading") return commands(shell, std::move(call));
    run.answer = json::parse(call.args);
    call.answer("null");
    if (!picture) {
      shell.request_exit(0);
      return true;
    }
    struct Later {
      platform::Shell* shell;
      WindowRun* run;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 600,
        [](gpointer data) -> gboolean {
          auto* later = static_cast<Later*>(data);
          later->run->picture = grab(*later->shell);
          later->shell->request_exit(0);
          return G_SOURCE_REMOVE;
        },
        new Later{&shell, &run}, [](gpointer data) { delete static_cast<Later*>(data); });
    return true;
  };
  auto made = make_gtk_shell(context, {setup, handler});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(run_with_deadline(**made), 0) << "the page did not answer in time";
  dispatcher.close();
}

// Chromium's reading of the same page through --serve and, when `picture`
// names a file, its screenshot there.
struct ChromiumRun {
  std::string skip;   // why Chromium cannot be asked here
  std::string error;  // what went wrong when it was
  json reading;
};

ChromiumRun ask_chromium(const fs::path& picture = {}) {
  ChromiumRun run;
  const fs::path program = kSource / "e2e/support/page_in_chromium.mjs";
  if (!testing::on_path("node")) run.skip = "node is not installed";
  if (!fs::exists("/usr/bin/chromium")) run.skip = "chromium is not installed";
  if (!fs::exists(kSource / "e2e/node_modules/playwright-core")) {
    run.skip = "e2e packages are missing: run scripts/setup";
  }
  if (!run.skip.empty()) return run;
  std::string command =
      "MH_LAUNCHER='" + std::string(MH_LAUNCHER_EXE) + "' node '" + program.string() + "'";
  if (!picture.empty()) {
    fs::create_directories(picture.parent_path());
    fs::remove(picture);
    command += " '" + picture.string() + "'";
  }
  const std::string out = testing::capture(command);
  // The reading is the last line; anything before it is the launcher's own talk.
  std::string_view last = out;
  while (last.ends_with('\n')) last.remove_suffix(1);
  last = last.substr(last.rfind('\n') + 1);
  json reading = json::parse(last, nullptr, false);
  if (reading.is_discarded()) {
    run.error = "no reading from Chromium: " + out;
  } else {
    run.reading = std::move(reading);
  }
  return run;
}

TEST_F(GtkShellPage, TheEmbeddedPageRunsUnderThePolicyAndReadsAsInChromium) {
  WindowRun window;
  run_page(window, false);
  ASSERT_TRUE(window.answer.has_value()) << "the page's script did not run or call back";
  // Copies, not const: a missing key reads as null instead of asserting.
  json answer = window.answer.value_or(json());
  json reading = answer["reading"];
  json refusals = answer["refusals"];
  SCOPED_TRACE("window: " + answer.dump());

  // What the policy must still refuse, with a violation for each.
  EXPECT_EQ(refusals["inlineRan"], false);
  EXPECT_EQ(refusals["httpImage"], "refused");
  EXPECT_NE(refusals["directives"].dump().find("script-src"), std::string::npos);
  EXPECT_NE(refusals["directives"].dump().find("img-src"), std::string::npos);

  // Every kind of file the page has: its style sheet, both font families and
  // the four images, with nothing refused on the way.
  EXPECT_EQ(reading["violations"], json::array());
  EXPECT_EQ(reading["titleFamily"], "Cinzel");
  EXPECT_EQ(reading["fonts"]["Alegreya Sans 400"], "Alegreya Sans");
  for (const char* name : {"backdrop", "hero", "logo", "logo-kucuk"}) {
    const json width = reading["images"][name];
    EXPECT_TRUE(width.is_number() && width.get<double>() > 0) << name;
  }

  ChromiumRun other = ask_chromium();
  if (!other.skip.empty()) GTEST_SKIP() << "no comparison with Chromium: " << other.skip;
  ASSERT_TRUE(other.error.empty()) << other.error;
  SCOPED_TRACE("chromium: " + other.reading.dump());
  EXPECT_EQ(other.reading["violations"], json::array());
  json without_violations = reading;
  without_violations.erase("violations");
  json chromium_values = other.reading;
  chromium_values.erase("violations");
  EXPECT_EQ(without_violations, chromium_values);
}

TEST_F(GtkShellPage, TheWindowIsDarkLikeThePageInChromium) {
  WindowRun window;
  run_page(window, true);
  ASSERT_NE(window.picture, nullptr) << "the window could not be grabbed";
  fs::create_directories(kArtefacts);
  const fs::path shot = kArtefacts / "page-in-window.png";
  GError* error = nullptr;
  ASSERT_TRUE(gdk_pixbuf_save(window.picture, shot.c_str(), "png", &error, nullptr))
      << (error != nullptr ? error->message : "");
  RecordProperty("window_picture", shot.string());
  ASSERT_EQ(gdk_pixbuf_get_width(window.picture), 1180);
  ASSERT_EQ(gdk_pixbuf_get_height(window.picture), 740);

  constexpr int kColumns = 8;
  constexpr int kRows = 5;
  const std::vector<double> ours = cell_luma(window.picture, kColumns, kRows);
  // The page's backdrop is dark; an unstyled page is white.
  EXPECT_LT(mean(ours), 60.0) << "see " << shot;

  const fs::path their_shot = kArtefacts / "page-in-chromium.png";
  const ChromiumRun other = ask_chromium(their_shot);
  if (!other.skip.empty()) GTEST_SKIP() << "no comparison with Chromium: " << other.skip;
  ASSERT_TRUE(other.error.empty()) << other.error;
  GdkPixbuf* theirs_picture = gdk_pixbuf_new_from_file(their_shot.c_str(), &error);
  ASSERT_NE(theirs_picture, nullptr) << (error != nullptr ? error->message : "");
  const std::vector<double> theirs = cell_luma(theirs_picture, kColumns, kRows);
  g_object_unref(theirs_picture);
  // Cells of the grid (column,row) whose brightness differs beyond the tolerance.
  std::string differing;
  double widest = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const double difference = std::abs(ours[i] - theirs[i]);
    widest = std::max(widest, difference);
    if (difference > 6.0) {
      differing += " " + std::to_string(i % kColumns) + "," + std::to_string(i / kColumns);
    }
  }
  std::printf("mean luma: window %.2f, chromium %.2f; widest cell difference %.2f\n", mean(ours),
              mean(theirs), widest);
  EXPECT_NEAR(mean(ours), mean(theirs), 2.0) << "see " << shot << " and " << their_shot;
  EXPECT_EQ(differing, "") << "see " << shot << " and " << their_shot;
}

}  // namespace
}  // namespace mh::shell
