#include "app/setup.hpp"

#include "app/panic.hpp"
#include "online/discord.hpp"
#include "platform/window.hpp"
#include "store/store.hpp"

namespace mh::app {

void app_setup(platform::Shell& shell, const commands::CommandEnvironment& environment) {
  const Settings settings = read_settings(settings_file_path(environment.data_folder));
  const fs::path screenshots =
      game_dir(resolve_game_root(settings.game_root, environment.data_folder)) / "screenshots";
  // A relative game root is relative to the current folder, which the shell's
  // scope does not know. The folder may not exist yet; the asset protocol
  // answers missing files itself.
  std::error_code ec;
  const fs::path absolute = fs::absolute(screenshots, ec);
  if (!ec) (void)shell.allow_asset_folder(absolute);
  set_presence_enabled(settings.discord);
  // The thread runs for the rest of the process, with the switch on or off.
  if (auto started = online::start_presence_thread(environment.presence); !started) {
    panic("failed to spawn thread: " + format_core_error(started.error()));
  }
}

void on_second_instance(platform::Shell& shell, const platform::InstanceHandover&) {
  bring_main_window_forward(shell);
}

}  // namespace mh::app
