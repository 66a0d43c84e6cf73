// Runs one install/update session for the session benchmark.
//   session_bench [--timeline FILE] GAME_ROOT MANIFEST_URL META_BASE FABRIC_BASE ASSETS_BASE
//                 [CLASS_PATH_OUT]
// With CLASS_PATH_OUT, writes the plan's class path there, one path a line.
// With --timeline, writes to FILE one line per progress report whose text
// changed ("SECONDS<TAB>STAGE<TAB>TEXT", seconds since the session began), then
// "SECONDS<TAB>end", and the resident memory before the session and at its
// peak ("memory<TAB>IDLE_KIB<TAB>PEAK_KIB").
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "game/metadata.hpp"
#include "game/session.hpp"
#include "net/progress.hpp"
#include "net/session_context.hpp"

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string timeline_path;
  if (argc > 2 && std::string_view(argv[1]) == "--timeline") {
    timeline_path = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc != 6 && argc != 7) {
    std::cerr << "usage: session_bench [--timeline FILE] GAME_ROOT MANIFEST_URL META_BASE "
                 "FABRIC_BASE ASSETS_BASE [CLASS_PATH_OUT]\n";
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::mutex lock;
  std::string timeline;
  std::string last_text;
  auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  mh::net::ProgressSink sink;
  if (!timeline_path.empty()) {
    sink = mh::net::make_progress_sink([&](mh::net::Progress progress) {
      std::lock_guard guard(lock);
      if (progress.message == last_text) return;
      last_text = progress.message;
      timeline += std::to_string(seconds()) + '\t' +
                  std::string(mh::net::stage_wire_name(progress.stage.kind())) + '\t' +
                  progress.message + '\n';
    });
  }
  auto context = mh::net::new_session_context(argv[1], sink, mh::net::HttpSettings{});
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
  const long idle_kib = status_kib("VmRSS");
  start = Clock::now();
  auto plan = mh::game::run_session(*context, argv[2], options, sources);
  if (!plan) {
    std::cerr << mh::format_core_error(plan.error()) << '\n';
    return 1;
  }
  if (!timeline_path.empty()) {
    std::lock_guard guard(lock);
    std::ofstream out(timeline_path);
    out << timeline << seconds() << "\tend\n"
        << "memory\t" << idle_kib << '\t' << status_kib("VmHWM") << '\n';
  }
  if (argc == 7) {
    std::ofstream out(argv[6]);
    for (const auto& entry : plan->class_path) out << entry.string() << '\n';
  }
  return 0;
}
