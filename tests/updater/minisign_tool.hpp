/*
 * Runs the minisign command-line tool for the updater tests and answers its exit status.
 * MinisignKeys makes a key pair in its folder when constructed and then signs files with it,
 * returning the signature file's text. base64 encodes bytes with the standard alphabet and '='
 * padding, so tests can feed the base64 readers. Check ok() before calling sign.
 */
#pragma once
// Keys and signatures made by the real minisign tool, for the updater's tests.

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "host_command.hpp"
#include "temp_dir.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace mh::testing {

#ifdef _WIN32
// The host's tool, through the helper beside the test program: each argument
// quoted for its shell.
inline int run_tool(const std::vector<std::string>& args) {
  // Each argument is wrapped in single quotes, and an inner quote becomes '\'' (close, escaped
  // quote, reopen). So it's becomes 'it'\''s'.
  std::string command;
  for (const std::string& a : args) {
    command += '\'';
    for (const char c : a) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "' ";
  }
  return run_on_host(command + ">/dev/null");
}
#else
// Runs `args` (no shell) and answers its exit status; -1 when it cannot start.
inline int run_tool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which outlive the spawn. posix_spawnp takes char*
  // const*, hence the const_cast.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is sent to /dev/null; the tool's standard error still reaches the test's
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0], which is "minisign" in this file.
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  // A child ended by a signal answers -1, the same as one that could not start.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
#endif

// A key pair made for one test, in its own folder.
class MinisignKeys {
 public:
  explicit MinisignKeys(const std::filesystem::path& folder)
      : public_file_(folder / "key.pub"), secret_file_(folder / "key.sec") {
    std::filesystem::create_directories(folder);
    // -G makes a key pair, -f overwrites any existing files, and -W leaves the secret key without
    // a password, so the tool never prompts.
    ok_ = run_tool({"minisign", "-G", "-f", "-W", "-p", host_path(public_file_), "-s",
                    host_path(secret_file_)}) == 0;
  }
  bool ok() const { return ok_; }
  std::string public_file_text() const { return read_file(public_file_); }

  // Signs `file`; the signature file's text, empty on failure.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                   bool legacy = false) const {
    const std::filesystem::path sig = file.string() + ".minisig";
    std::vector<std::string> args{
        "minisign", "-S",           "-s", host_path(secret_file_), "-m", host_path(file),
        "-x",       host_path(sig), "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    if (run_tool(args) != 0) return {};
    return read_file(sig);
  }

 private:
  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
  bool ok_ = false;
};

// Example: "M" (0x4D) gives n = 0x4D0000. n >> 18 is 19, which is 'T', and (n >> 12) & 63 is 16,
// which is 'Q'. The result is "TQ==".
inline std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                       (unsigned char)bytes[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (bytes.size() - i == 1) {
    const unsigned n = (unsigned char)bytes[i] << 16;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace mh::testing
