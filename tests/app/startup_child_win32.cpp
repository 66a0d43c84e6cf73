// A child for the start-up tests on Windows: started as the launcher is (a
// plain main with the C runtime's narrow argv), it reads its arguments and
// environment the way start-up does, writes a file named by its first argument
// into the resolved data folder, and reports each text as the hex of its UTF-8
// bytes, one per line: "arg", "data", "local". Exits 0 when the file was
// written, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/startup_environment.hpp"
#include "base/fd.hpp"

namespace {

std::string hex(const std::string& text) {
  std::string out;
  char digits[3];
  for (unsigned char c : text) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    out += digits;
  }
  return out.empty() ? "-" : out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mh;
  const EnvironmentLookup environment = app::process_environment();
  const std::vector<std::string> args = app::process_arguments(argc, argv);
  const commands::CommandEnvironment resolved = app::resolve_command_environment(environment);
  std::string report;
  for (std::size_t i = 1; i < args.size(); ++i) report += "arg " + hex(args[i]) + "\n";
  report += "data " + hex(base::utf8_text(resolved.data_folder)) + "\n";
  const char* local = environment("LOCALAPPDATA");
  report += "local " + hex(local == nullptr ? "" : local) + "\n";
  std::fwrite(report.data(), 1, report.size(), stdout);
  if (args.size() < 2) return 1;
  std::error_code error;
  std::filesystem::create_directories(resolved.data_folder, error);
  std::ofstream file(resolved.data_folder / base::utf8_path(args[1]), std::ios::binary);
  file << "written";
  return file.good() ? 0 : 1;
}
