#pragma once
// The command dispatcher: the one handler the shell passes every page call to.

#include "platform/shell.hpp"

namespace mh::app {

// Handles `call` when its name is one of the launcher's commands: a UI command is
// answered before this returns, a task command is started on the worker pool and
// answers later. Returns false, answering nothing, for any other name.
bool dispatch_command(platform::Shell& shell, platform::CommandCall call);

// The handler registered with the shell.
bool invoke_handler(platform::Shell& shell, platform::CommandCall call);

}  // namespace mh::app
