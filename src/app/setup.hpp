#pragma once
// What the launcher does once the window exists, and when a second copy starts.

#include "commands/command.hpp"
#include "platform/shell.hpp"
#include "platform/single_instance.hpp"

namespace mh::app {

// The setup hook: reads the settings of the data folder once, allows
// R/game/screenshots (R the game root) in the local asset protocol and sets the
// rich-presence switch to the settings' `discord`, then starts the presence
// thread (once per process). Never fails.
void app_setup(platform::Shell& shell, const commands::CommandEnvironment& environment);

// Brings the window "main" forward. The second copy's arguments and working
// folder are not used.
void on_second_instance(platform::Shell& shell, const platform::InstanceHandover& handover);

}  // namespace mh::app
