#pragma once
// The built launcher run with --serve in a data folder and runtime folder of the
// test's own, reached over loopback HTTP as the page reaches it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/fd.hpp"
#include "http_client.hpp"

namespace mh::testing {

// Starts `program` with `args` and exactly `env`; its standard output comes
// through the returned descriptor, its standard error goes to `errors` when
// given. The pid is -1 when it did not start.
inline std::pair<pid_t, base::UniqueFd> spawn_with_output(
    const std::string& program, std::vector<std::string> args, std::vector<std::string> env,
    const std::filesystem::path& errors = {}) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {-1, base::UniqueFd()};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (!errors.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  return {pid, base::UniqueFd(out[0])};
}

// Status and body of `method target` to the launcher serving on `port`, as the
// page sends it (its token, a JSON body); 0 and nothing when no answer came.
// A command may take a while on a busy machine: reads wait up to a minute.
inline std::pair<int, std::string> launcher_request(int port, const std::string& token,
                                                    boost::beast::http::verb method,
                                                    const std::string& target,
                                                    const std::string& body) {
  const HttpReply reply =
      http_request(static_cast<unsigned short>(port), method, target,
                   {{"X-MH-Token", token}, {"Content-Type", "application/json"}}, body,
                   std::chrono::seconds(60));
  return {static_cast<int>(reply.status), reply.body};
}

class ServingLauncher {
 public:
  // `extra_env` entries come beside the three fixed ones; one for PATH replaces
  // the fixed PATH.
  ServingLauncher(const std::filesystem::path& appdata, const std::filesystem::path& runtime,
                  std::vector<std::string> extra_env = {}) {
    std::vector<std::string> env{"APPDATA=" + appdata.string(),
                                 "XDG_RUNTIME_DIR=" + runtime.string()};
    bool has_path = false;
    for (std::string& entry : extra_env) {
      has_path = has_path || entry.starts_with("PATH=");
      env.push_back(std::move(entry));
    }
    if (!has_path) env.emplace_back("PATH=/usr/bin:/bin");
    auto [pid, out] = spawn_with_output(MH_LAUNCHER_EXE, {"--serve"}, std::move(env));
    pid_ = pid;
    std::string line;
    char c = 0;
    while (pid_ > 0 && line.size() < 512 && ::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
    const std::size_t port_at = line.find("127.0.0.1:");
    const std::size_t token_at = line.find("token=");
    if (port_at == std::string::npos || token_at == std::string::npos) return;
    port_ = std::stoi(line.substr(port_at + 10));
    token_ = line.substr(token_at + 6);
  }
  ~ServingLauncher() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ServingLauncher(const ServingLauncher&) = delete;
  ServingLauncher& operator=(const ServingLauncher&) = delete;

  bool serving() const { return port_ > 0; }

  // Status and body of GET /asset/<path, every byte percent-encoded>.
  std::pair<int, std::string> get_asset(const std::filesystem::path& path) const {
    std::string encoded;
    for (unsigned char c : path.string()) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
    return exchange(boost::beast::http::verb::get, "/asset/" + encoded, "");
  }

  // Status and body of POST /ipc/<command> with `args` as the body.
  std::pair<int, std::string> call(const std::string& command, const std::string& args) const {
    return exchange(boost::beast::http::verb::post, "/ipc/" + command, args);
  }

 private:
  std::pair<int, std::string> exchange(boost::beast::http::verb method, const std::string& target,
                                       const std::string& body) const {
    return launcher_request(port_, token_, method, target, body);
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

}  // namespace mh::testing
