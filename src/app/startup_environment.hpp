#pragma once
// What start-up takes from the process environment, once: the data folder,
// the installation settings (which development builds let the environment
// override), the sockets' runtime folder and the opener's PATH. Everything
// after start-up is handed these values and reads no variable itself.

#include <filesystem>
#include <string>
#include <vector>

#include "base/install_settings.hpp"
#include "commands/command.hpp"
#include "config/app_context.hpp"

namespace mh::app {

// The process environment as start-up reads it.
EnvironmentLookup process_environment();

// The process's arguments as UTF-8, the program first: `argv` on Linux, the
// wide command line on Windows.
std::vector<std::string> process_arguments(int argc, char** argv);

// What every command is given, resolved from `environment`.
commands::CommandEnvironment resolve_command_environment(const EnvironmentLookup& environment);

#ifndef _WIN32
// The single-instance socket's folder: XDG_RUNTIME_DIR when set and not
// empty, else `data_folder`. Windows names its pipe and mutex per user instead.
std::filesystem::path resolve_instance_folder(const EnvironmentLookup& environment,
                                              const std::filesystem::path& data_folder);
#endif

// The application configuration's update endpoint and key: the ones the update
// commands use.
UpdaterConfig app_updater_config(const commands::CommandEnvironment& environment);

}  // namespace mh::app
