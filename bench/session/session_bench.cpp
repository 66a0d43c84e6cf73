// Runs one install/update session for the session benchmark.
//   session_bench GAME_ROOT MANIFEST_URL META_BASE FABRIC_BASE ASSETS_BASE [CLASS_PATH_OUT]
// With CLASS_PATH_OUT, writes the plan's class path there, one path a line.
#include <fstream>
#include <iostream>
#include <string>

#include "game/metadata.hpp"
#include "game/session.hpp"
#include "net/session_context.hpp"

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::cerr << "usage: session_bench GAME_ROOT MANIFEST_URL META_BASE FABRIC_BASE ASSETS_BASE "
                 "[CLASS_PATH_OUT]\n";
    return 2;
  }
  auto context = mh::net::new_session_context(argv[1], nullptr, mh::net::HttpSettings{});
  if (!context) {
    std::cerr << mh::format_core_error(context.error()) << '\n';
    return 1;
  }
  const mh::game::MetadataSources sources{mh::game::version_manifest_url(argv[3]), argv[4],
                                          argv[5]};
  mh::game::LaunchOptions options;
  options.player_name = "Bench";
  options.quick_play = true;
  options.kiosk = true;
  auto plan = mh::game::run_session(*context, argv[2], options, sources);
  if (!plan) {
    std::cerr << mh::format_core_error(plan.error()) << '\n';
    return 1;
  }
  if (argc == 7) {
    std::ofstream out(argv[6]);
    for (const auto& entry : plan->class_path) out << entry.string() << '\n';
  }
  return 0;
}
