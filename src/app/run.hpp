#pragma once
// The program's entry: panic hook, single-instance guard, configuration thread,
// shell and event loop.

namespace mh::app {

// Does not return while the launcher runs; the result is the process's exit code.
int run(int argc, char** argv);

}  // namespace mh::app
