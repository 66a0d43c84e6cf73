// Every screen a player reaches, photographed in the window and in Chromium
// through --serve after the same tour (e2e/support/screen_tour.js) against the
// test world: the two pictures of each screen must match cell by cell.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "app/startup_environment.hpp"
#include "base/install_settings.hpp"
#include "config/app_context.hpp"
#include "environment.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/picture.hpp"
#include "shell/window_test_support.hpp"
#include "temp_dir.hpp"
#include "test_world.hpp"

namespace mh::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::cell_luma;
using testing::mean;

class GtkScreens : public testing::WindowTest {};

const fs::path kSource = MH_SOURCE_DIR;
const fs::path kArtefacts = fs::path(MH_TEST_ARTEFACT_DIR) / "screens";

// The tour as an expression, without its heading comment.
std::string tour_expression() {
  const std::string source = testing::read_file(kSource / "e2e/support/screen_tour.js");
  std::string body =
      std::regex_replace(source, std::regex("^//[^\n]*\n", std::regex::multiline), "");
  while (!body.empty() &&
         (std::isspace(static_cast<unsigned char>(body.back())) != 0 || body.back() == ';')) {
    body.pop_back();
  }
  return "(" + body + ")";
}

// Runs the tour once the page has loaded; every stop is a bridge call the test
// answers once the window is photographed, and the end is another.
std::string tour_script(const std::string& route) {
  return tour_expression() + "(" + json(route).dump() + R"JS(,
  (name) => window.webkit.messageHandlers.mh.postMessage({ cmd: 'tour_shot', args: { name } }),
  (request) => window.webkit.messageHandlers.mh.postMessage({ cmd: 'tour_open', args: request })
    .then((reply) => reply.ok))
  .then((answer) => window.webkit.messageHandlers.mh.postMessage({ cmd: 'tour_done', args: answer }));)JS";
}

WebKitWebView* view_of(platform::Shell& shell) {
  return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(gtk_shell_window(shell))));
}

// The window's area as the X server shows it, popups over it included.
GdkPixbuf* grab(platform::Shell& shell) {
  GtkWidget* window = GTK_WIDGET(gtk_shell_window(shell));
  if (window == nullptr) return nullptr;
  GdkWindow* surface = gtk_widget_get_window(window);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(surface, &x, &y);
  return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y,
                                    gdk_window_get_width(surface), gdk_window_get_height(surface));
}

// The toolkit's popup over the window (the open list of a drop-down), if one shows.
GtkWindow* shown_popup(platform::Shell& shell) {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (GTK_WIDGET(window) == GTK_WIDGET(gtk_shell_window(shell))) continue;
    if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP &&
        gtk_widget_get_mapped(GTK_WIDGET(window))) {
      found = window;
    }
  }
  g_list_free(windows);
  return found;
}

using Rgb = std::array<int, 3>;

Rgb parse_rgb(const std::string& css) {
  Rgb rgb{-1, -1, -1};
  std::sscanf(css.c_str(), "rgb(%d, %d, %d)", &rgb[0], &rgb[1], &rgb[2]);
  return rgb;
}

bool near(const Rgb& a, const Rgb& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::abs(a[i] - b[i]) > 3) return false;
  }
  return true;
}

// What the open list shows: its commonest colour and whether the chosen
// entry's colour is among its pixels (a row's worth at least).
json read_list(GdkPixbuf* list, const Rgb& chosen) {
  const int width = gdk_pixbuf_get_width(list);
  const int height = gdk_pixbuf_get_height(list);
  const int stride = gdk_pixbuf_get_rowstride(list);
  const int channels = gdk_pixbuf_get_n_channels(list);
  const guchar* pixels = gdk_pixbuf_read_pixels(list);
  std::map<Rgb, long> counts;
  long chosen_pixels = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + (static_cast<std::ptrdiff_t>(y) * stride) +
                        (static_cast<std::ptrdiff_t>(x) * channels);
      const Rgb rgb{p[0], p[1], p[2]};
      ++counts[rgb];
      if (near(rgb, chosen)) ++chosen_pixels;
    }
  }
  const auto commonest =
      std::max_element(counts.begin(), counts.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  return {{"size", {width, height}},
          {"commonest", commonest->first},
          {"chosenShown", chosen_pixels >= static_cast<long>(width) * 10}};
}

// A cell of a screen known to differ between the two engines, with the fault
// it shows: excused from the measure, but it must still differ, so that once
// the fault is mended the excuse has to go.
struct KnownDrift {
  std::string screen;
  std::string cell;  // "column,row"
  std::string fault;
};

// None today: the skin figure's 3D faces, once drawn flat in the window under
// Xvfb, are turned as in Chromium since the window draws through shared memory.
const std::vector<KnownDrift> kKnownDrift = {};

// The same measure as the first screen's comparison: an 8 × 5 grid, each cell
// within 6 of its counterpart, the whole within 2. Empty when they match.
std::string compare(const fs::path& ours_file, const fs::path& theirs_file,
                    const std::string& screen) {
  GError* error = nullptr;
  GdkPixbuf* ours_picture = gdk_pixbuf_new_from_file(ours_file.c_str(), &error);
  GdkPixbuf* theirs_picture =
      ours_picture != nullptr ? gdk_pixbuf_new_from_file(theirs_file.c_str(), &error) : nullptr;
  if (theirs_picture == nullptr) {
    std::string why = error != nullptr ? error->message : "unreadable";
    if (error != nullptr) g_error_free(error);
    if (ours_picture != nullptr) g_object_unref(ours_picture);
    return why;
  }
  constexpr int kColumns = 8;
  constexpr int kRows = 5;
  const std::vector<double> ours = cell_luma(ours_picture, kColumns, kRows);
  const std::vector<double> theirs = cell_luma(theirs_picture, kColumns, kRows);
  const bool same_size =
      gdk_pixbuf_get_width(ours_picture) == gdk_pixbuf_get_width(theirs_picture) &&
      gdk_pixbuf_get_height(ours_picture) == gdk_pixbuf_get_height(theirs_picture);
  g_object_unref(ours_picture);
  g_object_unref(theirs_picture);
  if (!same_size) return "sizes differ";
  std::string differing;
  std::string mended;
  double widest = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const double difference = std::abs(ours[i] - theirs[i]);
    const std::string cell = std::to_string(i % kColumns) + "," + std::to_string(i / kColumns);
    const bool excused = std::ranges::any_of(kKnownDrift, [&](const KnownDrift& drift) {
      return drift.screen == screen && drift.cell == cell;
    });
    if (excused) {
      if (difference <= 6.0) mended += " " + cell;
      continue;
    }
    widest = std::max(widest, difference);
    if (difference > 6.0) differing += " " + cell;
  }
  std::printf("%s: mean luma window %.2f, chromium %.2f; widest cell difference %.2f\n",
              ours_file.filename().c_str(), mean(ours), mean(theirs), widest);
  std::string found;
  if (std::abs(mean(ours) - mean(theirs)) > 2.0) found += "mean luma differs;";
  if (!differing.empty()) found += " cells differ:" + differing;
  if (!mended.empty()) found += " known drift gone, remove its excuse:" + mended;
  return found;
}

// The environment the launcher started by scripts/run has: the world's
// development overrides, its data folder below `home` and `home` as the runtime
// folder.
EnvironmentLookup world_environment(const testing::TestWorld& world, const fs::path& home) {
  std::map<std::string, std::string> variables;
  for (const auto& [name, value] : world.info()["env"].items()) {
    variables[name] = value.get<std::string>();
  }
  variables["APPDATA"] = (home / "data").string();
  variables["XDG_RUNTIME_DIR"] = home.string();
  return testing::environment_of(std::move(variables));
}

// One route of the tour in the window: the pictures it took and its answer.
struct WindowTour {
  std::optional<json> answer;
  std::vector<std::string> saved;
};

struct PendingShot {
  platform::Shell* shell;
  WindowTour* tour;
  std::string name;
  std::function<void(platform::CommandAnswer)> answer;
};

struct PendingOpen {
  platform::Shell* shell;
  WindowTour* tour;
  json request;
  std::function<void(platform::CommandAnswer)> answer;
};

// A real click on the drop-down (through the X server, as a player's), then,
// once its list shows, the window's picture with the list over it and the
// list's own reading; Escape closes it again.
void open_drop_down(platform::Shell& shell, json request,
                    std::function<void(platform::CommandAnswer)> answer, WindowTour& tour) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(gtk_shell_window(shell)));
  int x = 0;
  int y = 0;
  gdk_window_get_origin(surface, &x, &y);
  const std::string click = "xdotool mousemove " + std::to_string(x + request["x"].get<int>()) +
                            " " + std::to_string(y + request["y"].get<int>()) + " click 1";
  g_spawn_command_line_async(click.c_str(), nullptr);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 1200,
      [](gpointer data) -> gboolean {
        auto* open = static_cast<PendingOpen*>(data);
        json reading{{"found", false}};
        const json asked{{"option", open->request["option"]}, {"chosen", open->request["chosen"]}};
        if (GtkWindow* popup = shown_popup(*open->shell); popup != nullptr) {
          GdkPixbuf* picture = grab(*open->shell);
          const fs::path file = kArtefacts / "window-drop-down.png";
          if (picture != nullptr &&
              gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr)) {
            open->tour->saved.push_back("drop-down");
          }
          if (picture != nullptr) g_object_unref(picture);
          GdkWindow* list_surface = gtk_widget_get_window(GTK_WIDGET(popup));
          int lx = 0;
          int ly = 0;
          gdk_window_get_origin(list_surface, &lx, &ly);
          // Inside the list's frame: its border is the toolkit's.
          GdkPixbuf* list = gdk_pixbuf_get_from_window(
              gdk_get_default_root_window(), lx + 2, ly + 2, gdk_window_get_width(list_surface) - 4,
              gdk_window_get_height(list_surface) - 4);
          if (list != nullptr) {
            reading = read_list(list, parse_rgb(open->request["chosen"].get<std::string>()));
            reading["found"] = true;
            reading["asked"] = asked;
            g_object_unref(list);
          }
          g_spawn_command_line_async("xdotool key Escape", nullptr);
        }
        open->answer(reading.dump());
        return G_SOURCE_REMOVE;
      },
      new PendingOpen{&shell, &tour, std::move(request), std::move(answer)},
      [](gpointer data) { delete static_cast<PendingOpen*>(data); });
}

void tour_in_window(const std::string& route, WindowTour& tour) {
  testing::TempDir home;
  std::string scenario = (kSource / "tests/world/scenarios/demo.json").string();
  if (route == "update") {
    json changed = json::parse(testing::read_file(scenario));
    changed["peers"]["update"]["offer"] = true;
    testing::write_file(home / "world.json", changed.dump());
    scenario = (home / "world.json").string();
  }
  std::string why;
  auto world = testing::TestWorld::start(scenario, why);
  ASSERT_NE(world, nullptr) << why;
  const commands::CommandEnvironment environment =
      app::resolve_command_environment(world_environment(*world, home.path()));
  const fs::path data_folder = home / "data" / "Morvenhald";
  ASSERT_EQ(environment.data_folder, data_folder);
  const std::string prepared =
      testing::capture("node '" + (kSource / "e2e/support/tour_data.mjs").string() + "' '" +
                       data_folder.string() + "' 2>&1");
  ASSERT_EQ(prepared, "");
  ASSERT_FALSE(environment.site_url.empty()) << world->info().dump();
  app::Dispatcher dispatcher(environment);
  auto commands = dispatcher.invoke_handler();

  const std::string script = tour_script(route);
  const app::AppContext context = app::make_app_context(app::app_updater_config(environment));
  auto setup = [&environment, &script](platform::Shell& shell) {
    app::app_setup(shell, environment);
    // Reduced motion, as on the Chromium side.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    g_signal_connect(
        view_of(shell), "load-changed",
        G_CALLBACK(+[](WebKitWebView* loaded, WebKitLoadEvent event, const std::string* text) {
          if (event != WEBKIT_LOAD_FINISHED) return;
          webkit_web_view_evaluate_javascript(loaded, text->c_str(),
                                              static_cast<gssize>(text->size()), nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
        }),
        const_cast<std::string*>(&script));
  };
  auto handler = [&](platform::Shell& shell, platform::CommandCall call) {
    if (call.name == "tour_done") {
      tour.answer = json::parse(call.args);
      call.answer("null");
      shell.request_exit(0);
      return true;
    }
    if (call.name == "tour_open") {
      open_drop_down(shell, json::parse(call.args), std::move(call.answer), tour);
      return true;
    }
    if (call.name != "tour_shot") return commands(shell, std::move(call));
    // A moment for the last frame to reach the X server before the picture.
    auto* pending = new PendingShot{&shell, &tour, json::parse(call.args)["name"], call.answer};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 400,
        [](gpointer data) -> gboolean {
          auto* shot = static_cast<PendingShot*>(data);
          GdkPixbuf* picture = grab(*shot->shell);
          const fs::path file = kArtefacts / ("window-" + shot->name + ".png");
          if (picture != nullptr &&
              gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr)) {
            shot->tour->saved.push_back(shot->name);
          }
          if (picture != nullptr) g_object_unref(picture);
          shot->answer("null");
          return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<PendingShot*>(data); });
    return true;
  };
  auto made = make_gtk_shell(context, {setup, handler});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(testing::run_with_deadline(**made, 240), 0) << "the tour did not end in time";
  dispatcher.close();
}

// Chromium's tour of the same route; its answer, or why there is none.
std::optional<json> tour_in_chromium(const std::string& route, std::string& why) {
  const fs::path program = kSource / "e2e/support/tour_in_chromium.mjs";
  const std::string out =
      testing::capture("MH_LAUNCHER='" + std::string(MH_LAUNCHER_EXE) + "' node '" +
                       program.string() + "' " + route + " '" + kArtefacts.string() + "'");
  std::string_view last = out;
  while (last.ends_with('\n')) last.remove_suffix(1);
  last = last.substr(last.rfind('\n') + 1);
  json answer = json::parse(last, nullptr, false);
  if (answer.is_discarded()) {
    why = "no answer from Chromium: " + out;
    return std::nullopt;
  }
  return answer;
}

class GtkScreensRoute : public GtkScreens, public ::testing::WithParamInterface<const char*> {};

TEST_P(GtkScreensRoute, EveryStopOfTheTourLooksInTheWindowAsInChromium) {
  if (!testing::on_path("node") || !fs::exists("/usr/bin/chromium") ||
      !fs::exists(kSource / "e2e/node_modules/playwright-core")) {
    GTEST_SKIP() << "node, chromium or the e2e packages are missing: run scripts/setup";
  }
  const std::string route = GetParam();
  fs::create_directories(kArtefacts);
  WindowTour window;
  tour_in_window(route, window);
  ASSERT_TRUE(window.answer.has_value()) << "the tour did not end in the window";
  json ours = window.answer.value_or(json());
  SCOPED_TRACE("window: " + ours.dump());
  EXPECT_FALSE(ours.contains("error"));
  const json expected_stops = route == "update"
                                  ? json::parse(R"(["update"])")
                                  : json::parse(R"(["sign-in", "two-step", "home", "profile",
      "mods", "gallery", "gallery-viewer", "console", "settings-1", "settings-2",
      "settings-3", "settings-4"])");
  EXPECT_EQ(ours["shots"], expected_stops);
  json saved_expected = ours["shots"];
  if (route == "player") {
    // The open list: the page's option colours, drawn by the toolkit.
    saved_expected.push_back("drop-down");
    json list = ours["list"];
    EXPECT_EQ(list["found"], true) << "no list opened under the click";
    const json asked = list["asked"];
    ASSERT_TRUE(asked.is_object()) << list.dump();
    const json commonest = list["commonest"];
    ASSERT_TRUE(commonest.is_array()) << list.dump();
    EXPECT_TRUE(near(commonest.get<Rgb>(), parse_rgb(asked["option"].get<std::string>())))
        << "the list is not drawn in the options' colour: " << list.dump();
    EXPECT_EQ(list["chosenShown"], true) << "the chosen entry's colour is missing: " << list.dump();
  }
  EXPECT_EQ(json(window.saved), saved_expected) << "a picture could not be taken or saved";

  std::string why;
  const std::optional<json> answer = tour_in_chromium(route, why);
  ASSERT_TRUE(answer.has_value()) << why;
  json theirs = answer.value_or(json());
  EXPECT_EQ(theirs["shots"], ours["shots"]) << theirs.dump();
  for (const std::string name : ours["shots"]) {
    const fs::path window_shot = kArtefacts / ("window-" + name + ".png");
    const fs::path chromium_shot = kArtefacts / ("chromium-" + name + ".png");
    EXPECT_EQ(compare(window_shot, chromium_shot, name), "")
        << name << ": see " << window_shot << " and " << chromium_shot;
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, GtkScreensRoute, ::testing::Values("player", "update"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace mh::shell
