#include "app/setup.hpp"

#include "discord.hpp"
#include "store.hpp"
#include "window.hpp"

namespace mh::app {

void app_setup(platform::Shell& shell) {
  const Settings settings = read_settings(settings_file_path());
  const fs::path root = game_root(settings.game_root);
  // The folder may not exist yet; the asset protocol answers missing files itself.
  (void)shell.allow_asset_folder(game_dir(root) / "screenshots");
  set_presence_enabled(settings.discord);
}

void on_second_instance(platform::Shell& shell, const platform::InstanceHandover&) {
  bring_main_window_forward(shell);
}

}  // namespace mh::app
