/*
 * Linux side of the launcher update. It finds the running executable through the kernel's /proc
 * link, puts a downloaded package in its place through files::replace_file, and then re-executes
 * that path within the same process. Call install_package before restart_as, because execve loads
 * whatever file the path names at that moment.
 */
#include "updater/installer.hpp"

#include <unistd.h>

#include <cstdlib>

#include <cerrno>
#include <cstring>

#include "files/replace.hpp"
#include "store/store.hpp"

namespace mh::updater {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> running_executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // This fails where /proc is absent or the link cannot be read; the error code's message is
  // carried into the text.
  if (ec) return std::unexpected("the launcher's own file is unknown: " + ec.message());
  return self;
}

std::expected<void, std::string> install_package(const fs::path& executable,
                                                 std::string_view package) {
  if (package.empty()) return std::unexpected(std::string("the package is empty"));
  // The mode bits add up to 0755: owner read, write and execute; group and others read and
  // execute.
  auto replaced = files::replace_file(
      executable, package, "-update",
      {.mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
               fs::perms::others_read | fs::perms::others_exec});
  if (!replaced) {
    return std::unexpected("the new launcher could not be written beside " + executable.string() +
                           ": " + replaced.error().detail);
  }
  return {};
}

std::string restart_as(const fs::path& executable, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // With no arguments, the program path becomes argv[0], so the new process never starts with an
  // empty argv.
  if (argv.empty()) argv.push_back(const_cast<char*>(executable.c_str()));
  // execve needs a null-terminated array; reserving size + 2 leaves room for this terminator and
  // the fallback argv[0].
  argv.push_back(nullptr);
  ::execve(executable.c_str(), argv.data(), environ);
  return "the new launcher could not be started: " + std::string(std::strerror(errno));
}

}  // namespace mh::updater
