// The launcher itself (the same run() as morvenhald-launcher) with two knobs
// the idle benchmark needs from outside the page:
//   --reduced-motion   the desktop asks for reduced motion (GTK's animations off)
//   --hide-after S     S seconds after the start the window is hidden the way
//                      the "hide" close behaviour hides it during play
#include <gtk/gtk.h>

#include <cstdlib>
#include <string_view>

#include "app/run.hpp"

int main(int argc, char** argv) {
  bool reduced = false;
  unsigned hide_after = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--reduced-motion") reduced = true;
    if (arg == "--hide-after" && i + 1 < argc) hide_after = std::strtoul(argv[++i], nullptr, 10);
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
  // The launcher sees only its own name: no flag of ours reaches it.
  return mh::app::run(1, argv);
}
