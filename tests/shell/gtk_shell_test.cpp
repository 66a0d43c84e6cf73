/*
 * Tests the GTK shell from make_gtk_shell in a real window. Each case serves a TestPage (files
 * plus admitted script hashes), passes its context with a setup callback and a command handler,
 * and runs it under run_with_deadline. The handler and setup lambdas capture test locals by
 * reference and fill them on the window's thread; worker threads that answer or emit are joined
 * only after the run returns. The probe page sends one "report" command with what it saw, and its
 * later "still_here" command ends the run. Other cases check the window's geometry, exit codes,
 * event order before an exit, and failure without a display.
 */
#include "shell/gtk_shell.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell_test_assets.hpp"
#include "shell/window_test_support.hpp"
#include "temp_dir.hpp"

// Last: the X11 headers define macros (None, Bool, ...) other headers use as names.
#include <gdk/gdkx.h>

namespace mh::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::capture;
using testing::on_path;
using testing::PageFile;
using testing::run_with_deadline;
using testing::TempDir;
using testing::TestPage;
using testing::write_file;

// An empty subclass, so these cases share WindowTest's setup under a suite name of their own.
class GtkShellWindow : public testing::WindowTest {};

// The probe page: an inline script the policy must refuse, and one module script
// admitted by its hash that exercises the bridge and reports what it saw.
constexpr std::string_view kProbeScript = R"JS(
const mh = window.webkit.messageHandlers.mh;
const call = (cmd, args) => mh.postMessage(args === undefined ? { cmd } : { cmd, args });
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
let eventSeen;
const eventArrived = new Promise((resolve) => { eventSeen = resolve; });
window.__mhEvent = (name, payload) => { if (name === 'test://ping') eventSeen(payload); };
const load = (src) => new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve('loaded');
  img.onerror = () => resolve('refused');
  img.src = src;
});
const asset = (path) => 'asset://localhost/' + encodeURIComponent(path);
(async () => {
  const r = {};
  r.inlineRan = window.__inlineRan === true;
  r.bodyBackground = getComputedStyle(document.body).backgroundColor;
  const sheet = await fetch('/assets/probe.css');
  r.sheetType = sheet.headers.get('content-type');
  r.sheetNosniff = sheet.headers.get('x-content-type-options');
  r.echo = await call('echo', { a: 1, text: 'şğü "q"' });
  r.noArgs = await call('echo');
  r.fail = await call('fail', {});
  r.later = await call('later', {});
  r.unknown = await call('no_such_command', {});
  r.setSize = await mh.postMessage({ window: 'set_size' });
  r.maximize = await mh.postMessage({ window: 'maximize' });
  r.focus = await mh.postMessage({ window: 'set_focus' });
  await call('emit_ping', {});
  r.event = await eventArrived;
  const paths = (await call('paths', {})).ok;
  r.allowedImage = await load(asset(paths.allowed));
  r.outsideImage = await load(asset(paths.outside));
  r.linkImage = await load(asset(paths.link));
  r.httpImage = await load('http://127.0.0.1:9/x.png');
  r.dataImage = await load('data:image/png;base64,' + paths.pngBase64);
  r.newWindowRefused = window.open('mh://localhost/index.html') === null;
  const inline = document.createElement('script');
  inline.textContent = 'window.__dynamicRan = true;';
  document.head.appendChild(inline);
  r.dynamicInlineRan = window.__dynamicRan === true;
  r.evalRefused = (() => { try { eval('1'); return false; } catch (e) { return true; } })();
  await new Promise((resolve) => setTimeout(resolve, 50));
  r.violations = violations;
  await call('report', r);
  location.href = 'https://example.invalid/';
  setTimeout(() => call('still_here', { href: location.href }), 300);
})();
)JS";

// The colour is read back as the body's computed background, so a match proves the sheet was both
// served and applied.
constexpr std::string_view kProbeSheet = "body { background-color: rgb(1, 2, 3); }";

// The integrity attribute that names a script: its hash source without quotes.
std::string integrity_of(std::string_view script) {
  // The source comes quoted, as in 'sha256-abc', and the attribute wants it bare: for that
  // 12-character text, substr(1, 10) yields sha256-abc.
  const std::string source = testing::sha256_source(script);
  return source.substr(1, source.size() - 2);
}

// The page holds a stylesheet, an inline script the policy must refuse (inlineRan stays false),
// and the probe module. The module's integrity value must match the hash handed to TestPage, or
// the report never arrives.
std::string probe_index() {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>probe</title>"
         "<link rel=\"stylesheet\" crossorigin href=\"/assets/probe.css\">"
         "<script>window.__inlineRan = true;</script>"
         "<script type=\"module\" crossorigin src=\"/assets/probe.js\" integrity=\"" +
         integrity_of(kProbeScript) + "\"></script></head><body></body></html>";
}

// Encodes a 2×2 RGBA pixbuf of one colour as PNG. The bytes are copied into the string before the
// GLib buffer is freed.
std::string png_bytes() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 2);
  gdk_pixbuf_fill(pixbuf, 0xc0a060ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

// What the probe page and the shell's hooks saw, filled on the window's thread.
struct Observed {
  // Counts setup calls; the test expects exactly one.
  int setup_runs = 0;
  // Whether the "main" window already exists when setup runs.
  bool main_at_setup = false;
  // The probe's whole result object, parsed from the "report" call.
  std::optional<json> report;
  // The page's href after its attempt to navigate away.
  std::optional<json> still_here;
  // Raw JSON argument text of each "echo" call, in call order.
  std::vector<std::string> echo_args;
};

TEST_F(GtkShellWindow, ServesTheProbePageAndItsBridgeBehavesAsConfigured) {
  TempDir dir;
  fs::create_directories(dir / "shots");
  write_file(dir / "shots/allowed.png", png_bytes());
  write_file(dir / "outside.png", png_bytes());
  // This link lies inside the allowed folder but points outside it, and the probe expects it
  // refused. So the asset protocol judges the link's target, not its path.
  fs::create_symlink(dir / "outside.png", dir / "shots/link.png");
  const std::string script(kProbeScript);
  // The stylesheet's type carries a charset so the test can check the header keeps the whole type,
  // not only the media type.
  TestPage page({{"/index.html", "text/html", probe_index()},
                 {"/assets/probe.js", "text/javascript", script},
                 {"/assets/probe.css", "text/css; charset=utf-8", std::string(kProbeSheet)}},
                {testing::sha256_source(script)});
  app::AppContext context = page.context();

  Observed seen;
  std::vector<std::thread> workers;
  // Returning false leaves the command to the shell, which answers with a "not found" error (see
  // the "unknown" check).
  auto handler = [&](platform::Shell& shell, platform::CommandCall call) -> bool {
    if (call.name == "echo") {
      // The argument text is echoed back unchanged, and the page receives it wrapped as {"ok":
      // ...}. A call without arguments arrives as "{}".
      seen.echo_args.push_back(call.args);
      call.answer(call.args);
    } else if (call.name == "fail") {
      // An unexpected answer reaches the page as {"error": text}, with the inner quotes intact.
      call.answer(std::unexpected("refused: \"reason\""));
    } else if (call.name == "later") {
      // The answer callable is moved onto a worker and called 30 ms later. This shows an answer
      // may come from another thread after the handler has returned.
      workers.emplace_back([answer = std::move(call.answer)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        answer(R"({"from":"worker"})");
      });
    } else if (call.name == "emit_ping") {
      // The emit runs on a worker, with a payload holding a closing script tag, quotes and a
      // newline that must reach __mhEvent verbatim. The call itself is answered at once, and the
      // page awaits the event separately.
      workers.emplace_back([&shell] { shell.emit("test://ping", R"({"text":"</script>\"'\n"})"); });
      call.answer("null");
    } else if (call.name == "paths") {
      const std::string png = png_bytes();
      // A fresh PNG in base64 for a data: URL. The image policy is expected to admit it while
      // refusing http.
      gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
      json paths = {{"allowed", (dir / "shots/allowed.png").string()},
                    {"outside", (dir / "outside.png").string()},
                    {"link", (dir / "shots/link.png").string()},
                    {"pngBase64", base64}};
      // The json value already holds its own copy of the text, so the GLib buffer can be freed
      // here.
      g_free(base64);
      call.answer(paths.dump());
    } else if (call.name == "report") {
      seen.report = json::parse(call.args);
      call.answer("null");
    } else if (call.name == "still_here") {
      // This arrives 300 ms after the page set location.href. Its href shows whether the
      // navigation was blocked, and only here does the run end with 0.
      seen.still_here = json::parse(call.args);
      call.answer("null");
      shell.request_exit(0);
    } else {
      return false;
    }
    return true;
  };
  // Runs before the page loads, so the folder is allowed before the probe's image requests. An
  // ASSERT inside this lambda only returns from the lambda.
  auto setup = [&](platform::Shell& shell) {
    ++seen.setup_runs;
    seen.main_at_setup = shell.has_window("main");
    ASSERT_TRUE(shell.allow_asset_folder(dir / "shots"));
  };

  auto made = make_gtk_shell(context, {setup, handler});
  ASSERT_TRUE(made) << made.error();
  platform::Shell& shell = **made;
  // Blocks until request_exit or the deadline. The workers captured shell and the moved answers,
  // so they are joined after the run while the shell still exists.
  const int code = run_with_deadline(shell);
  for (std::thread& worker : workers) worker.join();

  EXPECT_EQ(code, 0) << "the probe page did not finish in time";
  EXPECT_EQ(seen.setup_runs, 1);
  EXPECT_TRUE(seen.main_at_setup);
  ASSERT_TRUE(seen.report.has_value());
  const json& r = *seen.report;
  SCOPED_TRACE(r.dump(2));
  // The trace shows the report only on failure; setting MH_SHOW_PROBE prints it on every run.
  if (std::getenv("MH_SHOW_PROBE")) std::fprintf(stderr, "%s\n", r.dump(2).c_str());
  // The module script ran under the policy; inline scripts and eval did not.
  EXPECT_EQ(r["inlineRan"], false);
  EXPECT_EQ(r["dynamicInlineRan"], false);
  EXPECT_EQ(r["evalRefused"], true);
  // The style sheet applies under nosniff, served with its whole type.
  EXPECT_EQ(r["bodyBackground"], "rgb(1, 2, 3)");
  EXPECT_EQ(r["sheetType"], "text/css; charset=utf-8");
  EXPECT_EQ(r["sheetNosniff"], "nosniff");
  // Calls and their answers.
  EXPECT_EQ(r["echo"], json::parse(R"({"ok":{"a":1,"text":"şğü \"q\""}})"));
  EXPECT_EQ(r["noArgs"], json::parse(R"({"ok":{}})"));
  EXPECT_EQ(r["fail"], json::parse(R"({"error":"refused: \"reason\""})"));
  EXPECT_EQ(r["later"], json::parse(R"({"ok":{"from":"worker"}})"));
  EXPECT_EQ(r["unknown"], json::parse(R"({"error":"Command no_such_command not found"})"));
  ASSERT_EQ(seen.echo_args.size(), 2u);
  // The second echo is the call without arguments.
  EXPECT_EQ(seen.echo_args[1], "{}");
  // Window operations outside the capabilities are refused, allowed ones done.
  EXPECT_NE(r["setSize"].value("error", "").find("not allowed"), std::string::npos);
  EXPECT_NE(r["maximize"].value("error", "").find("not allowed"), std::string::npos);
  EXPECT_EQ(r["focus"], json::parse(R"({"ok":null})"));
  // An event emitted on another thread, with a payload that looks like markup.
  EXPECT_EQ(r["event"], json::parse(R"({"text":"</script>\"'\n"})"));
  // The asset protocol and the image policy.
  EXPECT_EQ(r["allowedImage"], "loaded");
  EXPECT_EQ(r["outsideImage"], "refused");
  EXPECT_EQ(r["linkImage"], "refused");
  EXPECT_EQ(r["httpImage"], "refused");
  EXPECT_EQ(r["dataImage"], "loaded");
  // Searching the dumped array is enough here: only the directive names matter, not their order or
  // count.
  EXPECT_NE(r["violations"].dump().find("script-src"), std::string::npos);
  EXPECT_NE(r["violations"].dump().find("img-src"), std::string::npos);
  // No new window, and no navigation off the local page.
  EXPECT_EQ(r["newWindowRefused"], true);
  ASSERT_TRUE(seen.still_here.has_value());
  // The page is still the local one, so the navigation to an outside URL was refused.
  EXPECT_EQ((*seen.still_here)["href"], "mh://localhost/index.html");
}

// A page of module scripts; those marked true carry their integrity attribute.
std::string page_with_modules(const std::vector<std::pair<std::string, bool>>& scripts) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\">";
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    html += "<script type=\"module\" crossorigin src=\"/assets/m" + std::to_string(i) + ".js\"";
    if (scripts[i].second) html += " integrity=\"" + integrity_of(scripts[i].first) + "\"";
    html += "></script>";
  }
  return html + "</head><body></body></html>";
}

// Serves the index and each script as /assets/mN.js. The hash of every script is admitted, even
// those without integrity, so a refusal can come only from the missing attribute.
struct ModulePage {
  explicit ModulePage(const std::vector<std::pair<std::string, bool>>& scripts)
      : page(files(scripts), hashes(scripts)) {}

  static std::vector<PageFile> files(const std::vector<std::pair<std::string, bool>>& scripts) {
    std::vector<PageFile> out = {{"/index.html", "text/html", page_with_modules(scripts)}};
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      out.push_back({"/assets/m" + std::to_string(i) + ".js", "text/javascript", scripts[i].first});
    }
    return out;
  }
  static std::vector<std::string> hashes(const std::vector<std::pair<std::string, bool>>& scripts) {
    std::vector<std::string> out;
    for (const auto& script : scripts) out.push_back(testing::sha256_source(script.first));
    return out;
  }

  TestPage page;
};

constexpr std::string_view kReportDone =
    "window.webkit.messageHandlers.mh.postMessage({cmd: 'done', args: {plainRan: "
    "window.__plainRan === true}});";

// Runs `shell` until the page calls "done"; its arguments, or nothing after 20 s.
std::optional<json> run_until_done(const app::AppContext& context,
                                   std::unique_ptr<platform::Shell>& out) {
  // The handler takes only "done" and parses its arguments, then ends the run. The shell is moved
  // into out so the caller can inspect its window after the run. The result is nullopt if the
  // shell could not be made or "done" never came.
  std::optional<json> done;
  auto handler = [&done](platform::Shell& shell, platform::CommandCall call) {
    if (call.name != "done") return false;
    done = json::parse(call.args);
    call.answer("null");
    shell.request_exit(0);
    return true;
  };
  auto made = make_gtk_shell(context, {{}, handler});
  if (!made) {
    ADD_FAILURE() << made.error();
    return std::nullopt;
  }
  out = std::move(*made);
  run_with_deadline(*out);
  return done;
}

TEST_F(GtkShellWindow, AModuleScriptWithoutIntegrityIsRefusedUnderTheHashPolicy) {
  // The hash alone does not admit an external script: the page must carry the
  // integrity attribute that names it.
  ModulePage page({{"window.__plainRan = true;", false}, {std::string(kReportDone), true}});
  // The page's context is taken from the TestPage inside ModulePage.
  app::AppContext context = page.page.context();
  std::unique_ptr<platform::Shell> shell;
  auto done = run_until_done(context, shell);
  ASSERT_TRUE(done.has_value()) << "the admitted module did not run";
  EXPECT_EQ((*done)["plainRan"], false);
}

// Runs the page to completion first, so the window has been built and shown before its properties
// are read.
TEST_F(GtkShellWindow, BuildsABorderlessFixedWindowOfTheConfiguredSize) {
  ModulePage page({{std::string(kReportDone), true}});
  app::AppContext context = page.page.context();
  std::unique_ptr<platform::Shell> made;
  ASSERT_TRUE(run_until_done(context, made).has_value());
  platform::Shell& shell = *made;

  GtkWindow* window = gtk_shell_window(shell);
  ASSERT_NE(window, nullptr);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 1180);
  EXPECT_EQ(height, 740);
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_FALSE(gtk_window_get_resizable(window));
  EXPECT_STREQ(gtk_window_get_title(window), "Morven Hald");
  EXPECT_NE(gtk_window_get_icon(window), nullptr);
  gboolean dark = FALSE;
  // The dark-theme preference is read from the global GTK settings, which the shell is expected to
  // have set.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  EXPECT_TRUE(dark);
  // Glyphs placed as a browser places them: full hinting loses narrow spaces.
  gchar* hinting_style = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-xft-hintstyle", &hinting_style, nullptr);
  EXPECT_STREQ(hinting_style, "hintslight");
  g_free(hinting_style);

  // What the X server and a window manager see.
  const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
  // These X tools are optional; without them only the GTK-side checks above run.
  if (on_path("xwininfo") && on_path("xprop")) {
    const std::string id = std::to_string(xid);
    const std::string info = capture("xwininfo -id " + id);
    EXPECT_NE(info.find("Width: 1180"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 740"), std::string::npos) << info;
    const std::string hints = capture("xprop -id " + id + " WM_NORMAL_HINTS _MOTIF_WM_HINTS");
    EXPECT_NE(hints.find("minimum size: 1180 by 740"), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: 1180 by 740"), std::string::npos) << hints;
    // _MOTIF_WM_HINTS flags, functions, decorations...: decorations 0 means none.
    EXPECT_NE(hints.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos)
        << hints;
  }
  // Only the label "main" names a window; any other label reports none.
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_FALSE(shell.has_window("other"));
}

TEST_F(GtkShellWindow, ClosingTheWindowEndsTheRunWithZero) {
  TestPage page({{"/index.html", "text/html", "<!doctype html><p>x</p>"}}, {});
  app::AppContext context = page.context();
  // The setup flag is atomic, as it is read after the run.
  std::atomic<bool> setup_ran = false;
  auto setup = [&](platform::Shell& shell) {
    setup_ran = true;
    // From another thread, as the game watcher or the close behaviour would.
    std::thread([&shell] { (void)shell.window_op("main", platform::WindowOp::Close); }).join();
  };
  auto made = make_gtk_shell(context, {setup, {}});
  ASSERT_TRUE(made) << made.error();
  platform::Shell& shell = **made;
  const int code = run_with_deadline(shell);
  EXPECT_TRUE(setup_ran);
  EXPECT_EQ(code, 0);
  // After a close, the window is gone and operations on its label return false.
  EXPECT_FALSE(shell.has_window("main"));
  EXPECT_FALSE(shell.window_op("main", platform::WindowOp::Show));
}

TEST_F(GtkShellWindow, RequestedExitCodeIsWhatRunReturns) {
  TestPage page({{"/index.html", "text/html", "<!doctype html><p>x</p>"}}, {});
  app::AppContext context = page.context();
  auto setup = [](platform::Shell& shell) {
    // The exit is requested before the run starts, from another thread, and run still returns 5,
    // so an early request is kept.
    std::thread([&shell] { shell.request_exit(5); }).join();
  };
  auto made = make_gtk_shell(context, {setup, {}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(run_with_deadline(**made), 5);
}

// The page reports each event it runs; the last one is emitted right before
// the exit, as an update's restart does.
constexpr std::string_view kHearingScript = R"JS(
const mh = window.webkit.messageHandlers.mh;
window.__mhEvent = (name, payload) => {
  if (name === 'test://stage') mh.postMessage({ cmd: 'heard', args: payload });
};
mh.postMessage({ cmd: 'go', args: {} });
)JS";

TEST_F(GtkShellWindow, EventsEmittedBeforeAnExitRunInThePageBeforeTheRunEnds) {
  const std::string script(kHearingScript);
  TestPage page({{"/index.html", "text/html",
                  "<!doctype html><html><head><script type=\"module\" crossorigin "
                  "src=\"/assets/hear.js\" integrity=\"" +
                      integrity_of(script) + "\"></script></head><body></body></html>"},
                 {"/assets/hear.js", "text/javascript", script}},
                {testing::sha256_source(script)});
  app::AppContext context = page.context();
  std::vector<std::string> heard;
  // The worker is created only when "go" arrives, hence the joinable check after the run.
  std::thread worker;
  auto handler = [&](platform::Shell& shell, platform::CommandCall call) -> bool {
    if (call.name == "heard") {
      heard.push_back(json::parse(call.args)["stage"].get<std::string>());
      call.answer("null");
      return true;
    }
    if (call.name != "go") return false;
    call.answer("null");
    // From a worker, as the update's task does: the stages, then the exit.
    worker = std::thread([&shell] {
      // The three emits precede request_exit on the same thread. The expected order of "heard"
      // shows that each queued event, and the call it triggers, is handled before the run returns.
      for (const char* stage : {"indiriliyor", "kuruluyor", "yeniden-basliyor"}) {
        shell.emit("test://stage", json{{"stage", stage}}.dump());
      }
      shell.request_exit(0);
    });
    return true;
  };
  auto made = make_gtk_shell(context, {{}, handler});
  ASSERT_TRUE(made) << made.error();
  const int code = run_with_deadline(**made);
  if (worker.joinable()) worker.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(heard, (std::vector<std::string>{"indiriliyor", "kuruluyor", "yeniden-basliyor"}));
}

TEST(GtkShellWithoutDisplay, FailsWithAnErrorTextInsteadOfCrashing) {
  // The threadsafe style runs the death test in a freshly started child, so the GTK state of
  // earlier cases does not leak into it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestPage page({{"/index.html", "text/html", "x"}}, {});
  app::AppContext context = page.context();
  // The child clears both display variables and forces the x11 backend, so GDK cannot fall back to
  // another backend and make_gtk_shell must fail. _Exit ends the child without destructors, with 0
  // only after the error text is printed for the pattern to match.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("GDK_BACKEND", "x11", 1);
        auto made = make_gtk_shell(context, {});
        if (made) std::_Exit(1);
        std::fprintf(stderr, "error text: %s\n", made.error().c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "error text: cannot open the display");
}

}  // namespace
}  // namespace mh::shell
