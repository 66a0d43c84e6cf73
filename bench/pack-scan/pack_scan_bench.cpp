// Times the pack scan the way a status check makes it: the best of several runs.
// Cold runs start without the scan cache; warm runs start from the cache that
// is there (the run script makes one first).
// usage: pack_scan_bench GAME_ROOT PACK_FOLDER cold|warm RUNS

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "files/pack_scan.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s GAME_ROOT PACK_FOLDER cold|warm RUNS\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::filesystem::path pack = argv[2];
  const bool cold = std::string_view(argv[3]) == "cold";
  const int runs = std::atoi(argv[4]);
  const std::filesystem::path cache = root / mh::files::kPackScanCacheName;
  std::error_code ignored;
  double best = 1e30;
  std::size_t files = 0;
  for (int k = 0; k < runs; ++k) {
    if (cold) std::filesystem::remove(cache, ignored);
    const auto start = std::chrono::steady_clock::now();
    files = mh::files::scan_pack_folder(root, pack).size();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  std::printf("files %zu\nseconds %.6f\n", files, best);
  return 0;
}
