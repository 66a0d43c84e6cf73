// Runs one install/update session in a process of its own, so a test can stop
// it with SIGKILL at any moment:
//   session_driver GAME_ROOT MANIFEST_URL VERSION_LIST_URL FABRIC_BASE ASSETS_BASE CA_FILE
// Exits 0 when the session ends with a plan, 1 with its error on stderr, 2 on
// bad arguments.
#include <cstdio>
#include <string>

#include "game/session.hpp"
#include "net/session_context.hpp"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: session_driver GAME_ROOT MANIFEST_URL VERSION_LIST_URL FABRIC_BASE "
                 "ASSETS_BASE CA_FILE\n");
    return 2;
  }
  mh::net::HttpSettings settings;
  settings.extra_ca_file = argv[6];
  auto context = mh::net::new_session_context(argv[1], nullptr, settings);
  if (!context) {
    std::fprintf(stderr, "%s\n", mh::format_core_error(context.error()).c_str());
    return 1;
  }
  mh::game::MetadataSources sources{argv[3], argv[4], argv[5]};
  mh::game::LaunchOptions options;
  options.player_name = "MorvenDemo";
  options.quick_play = true;
  options.kiosk = true;
  auto plan = mh::game::run_session(*context, argv[2], options, sources);
  if (!plan) {
    std::fprintf(stderr, "%s\n", mh::format_core_error(plan.error()).c_str());
    return 1;
  }
  return 0;
}
