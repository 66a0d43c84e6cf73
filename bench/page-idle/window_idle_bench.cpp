// The launcher itself (the same run() as morvenhald-launcher) with the knobs
// the idle benchmark needs from outside the page:
//   --reduced-motion   the desktop asks for reduced motion (GTK's animations off)
//   --hide-after S     S seconds after the start the window is hidden the way
//                      the "hide" close behaviour hides it during play
//   --probe-after S F  S seconds after the start the body of an async function
//                      read from file F runs in the page; what it returns is
//                      printed on standard error as one line "probe: <json>"
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "app/run.hpp"

namespace {

std::string probe_body;

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
    found = find_view(GTK_WIDGET(c->data));
  }
  g_list_free(children);
  return found;
}

void print_probe(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    std::fprintf(stderr, "probe failed: %s\n", error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  std::fprintf(stderr, "probe: %s\n", json != nullptr ? json : "null");
  g_free(json);
  g_object_unref(value);
}

gboolean run_probe(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* w = windows; w != nullptr && view == nullptr; w = w->next) {
    view = find_view(GTK_WIDGET(w->data));
  }
  g_list_free(windows);
  if (view == nullptr) {
    std::fprintf(stderr, "probe failed: no web view\n");
    return G_SOURCE_REMOVE;
  }
  webkit_web_view_call_async_javascript_function(view, probe_body.c_str(),
                                                 static_cast<gssize>(probe_body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, print_probe, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  bool reduced = false;
  unsigned hide_after = 0;
  unsigned probe_after = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--reduced-motion") reduced = true;
    if (arg == "--hide-after" && i + 1 < argc) hide_after = std::strtoul(argv[++i], nullptr, 10);
    if (arg == "--probe-after" && i + 2 < argc) {
      probe_after = std::strtoul(argv[++i], nullptr, 10);
      std::ifstream file(argv[++i]);
      std::ostringstream text;
      text << file.rdbuf();
      probe_body = text.str();
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  if (reduced) g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  if (hide_after > 0) {
    g_timeout_add_seconds(
        hide_after,
        [](gpointer) -> gboolean {
          GList* windows = gtk_window_list_toplevels();
          for (GList* w = windows; w != nullptr; w = w->next) gtk_widget_hide(GTK_WIDGET(w->data));
          g_list_free(windows);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  if (probe_after > 0 && !probe_body.empty())
    g_timeout_add_seconds(probe_after, run_probe, nullptr);
  // The launcher sees only its own name: no flag of ours reaches it.
  return mh::app::run(1, argv);
}
