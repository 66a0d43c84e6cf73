// Times sha1_file over one file: the best of several runs, in seconds.
// usage: hash_bench FILE RUNS

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/hash.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE RUNS\n", argv[0]);
    return 2;
  }
  const std::filesystem::path file = argv[1];
  // atoi gives 0 for non-numeric text. With 0 or fewer runs the loop never runs, and an empty
  // digest is printed with 1e30 seconds.
  const int runs = std::atoi(argv[2]);
  // Starts above any real time, so the first run always sets it.
  double best = 1e30;
  std::string digest;
  for (int k = 0; k < runs; ++k) {
    const auto start = std::chrono::steady_clock::now();
    auto result = mh::files::sha1_file(file);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!result) {
      std::fprintf(stderr, "%s\n", mh::format_core_error(result.error()).c_str());
      return 1;
    }
    digest = *result;
    // Keeps the fastest run; the digest printed is the one from the last run.
    best = std::min(best, elapsed.count());
  }
  std::printf("digest %s\nseconds %.6f\n", digest.c_str(), best);
  return 0;
}
