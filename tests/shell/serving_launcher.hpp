#pragma once
// The built launcher run with --serve in a data folder and runtime folder of the
// test's own, reached over loopback HTTP as the page reaches it. On Windows the
// launcher is started with CreateProcessW (a Wine program can start another).

#ifdef _WIN32
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd.hpp"
#include "http_client.hpp"

#ifdef _WIN32
#include "platform/win32/command_line.hpp"
#include "platform/win32/text.hpp"
#endif

namespace mh::testing {

#ifndef _WIN32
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
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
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
#endif

// A program (its UTF-8 path) started with `args` and exactly `env` (NAME=VALUE
// entries): its standard output comes through a pipe, its standard error goes
// to `errors` when given (else it shares the test's), and nothing else of the
// test's reaches it. Ended and waited for when dropped.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, std::vector<std::string> args,
               std::vector<std::string> env, const std::filesystem::path& errors = {}) {
    start(program, std::move(args), std::move(env), errors);
  }
  ~ChildProcess() { end(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return running_; }

  // The next line of its standard output without its end (LF or CR LF),
  // waiting at most `limit`; none when the output ended or the time ran out.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const std::size_t end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        if (line.ends_with('\r')) line.pop_back();
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(left)) return std::nullopt;
    }
  }

  // Its exit status once it has ended (on Linux the signal number plus 128
  // when a signal ended it), waiting at most `limit`; none while it runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    if (status_) return status_;
    if (!running_) return std::nullopt;
#ifdef _WIN32
    if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    status_ = static_cast<int>(code);
#else
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
#endif
    return status_;
  }

  // Ends it unless it has ended, and waits for its end: on Linux SIGTERM, then
  // SIGKILL after five seconds; on Windows, which has no request to end a
  // console program that shares no console, TerminateProcess.
  void end() {
    if (running_ && !status_) {
#ifdef _WIN32
      ::TerminateProcess(process_, 1);
      wait_for(std::chrono::hours(1));
#else
      ::kill(pid_, SIGTERM);
      if (!wait_for(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        wait_for(std::chrono::hours(1));
      }
#endif
    }
#ifdef _WIN32
    if (process_ != nullptr) ::CloseHandle(process_);
    if (output_ != nullptr) ::CloseHandle(output_);
    process_ = nullptr;
    output_ = nullptr;
#endif
    running_ = false;
  }

 private:
#ifdef _WIN32
  void start(const std::string& program, std::vector<std::string> args,
             std::vector<std::string> env, const std::filesystem::path& errors) {
    namespace win32 = platform::win32;
    std::vector<std::wstring> wide_args;
    for (const std::string& arg : args) wide_args.push_back(win32::widen(arg).value_or(L""));
    auto line = win32::command_line(win32::widen(program).value_or(L""), wide_args);
    if (!line) return;
    // The block is sorted without case, as Windows keeps its own.
    std::vector<std::wstring> entries;
    for (const std::string& entry : env) entries.push_back(win32::widen(entry).value_or(L""));
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
      return ::_wcsicmp(a.c_str(), b.c_str()) < 0;
    });
    std::wstring block;
    for (const std::wstring& entry : entries) block += entry + L'\0';
    block += L'\0';

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return;
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    output_ = read_end;
    HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr);
    HANDLE error = INVALID_HANDLE_VALUE;
    if (!errors.empty()) {
      error = ::CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
      ::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_ERROR_HANDLE),
                        ::GetCurrentProcess(), &error, 0, TRUE, DUPLICATE_SAME_ACCESS);
    }
    // Only these three are inherited, whatever else of the test's is inheritable.
    std::vector<HANDLE> handed{write_end, input};
    if (error != INVALID_HANDLE_VALUE && error != nullptr) handed.push_back(error);
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = write_end;
    startup.StartupInfo.hStdError = handed.size() > 2 ? error : write_end;
    PROCESS_INFORMATION info{};
    if (::InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
        ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed.data(),
                                    handed.size() * sizeof(HANDLE), nullptr, nullptr)) {
      startup.lpAttributeList = attributes;
      if (::CreateProcessW(nullptr, line->data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, block.data(),
                           nullptr, &startup.StartupInfo, &info)) {
        ::CloseHandle(info.hThread);
        process_ = info.hProcess;
        running_ = true;
      }
      ::DeleteProcThreadAttributeList(attributes);
    }
    for (HANDLE handle : handed) ::CloseHandle(handle);
  }

  // Adds what has arrived to the buffer, waiting at most `limit` for
  // something; false when the output ended or nothing came.
  bool read_some(std::chrono::milliseconds limit) {
    if (output_ == nullptr) return false;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      DWORD waiting = 0;
      if (!::PeekNamedPipe(output_, nullptr, 0, nullptr, &waiting, nullptr)) return false;
      if (waiting > 0) {
        std::string chunk(waiting, '\0');
        DWORD got = 0;
        if (!::ReadFile(output_, chunk.data(), waiting, &got, nullptr) || got == 0) return false;
        buffered_.append(chunk, 0, got);
        return true;
      }
      if (std::chrono::steady_clock::now() >= give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  HANDLE process_ = nullptr;
  HANDLE output_ = nullptr;
#else
  void start(const std::string& program, std::vector<std::string> args,
             std::vector<std::string> env, const std::filesystem::path& errors) {
    auto [pid, out] = spawn_with_output(program, std::move(args), std::move(env), errors);
    pid_ = pid;
    output_ = std::move(out);
    running_ = pid_ > 0;
  }

  bool read_some(std::chrono::milliseconds limit) {
    pollfd watched{output_.get(), POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(limit.count())) <= 0) return false;
    char chunk[512];
    const ssize_t got = ::read(output_.get(), chunk, sizeof chunk);
    if (got <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  base::UniqueFd output_;
#endif
  bool running_ = false;
  std::optional<int> status_;
  std::string buffered_;
};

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

// A raw connection to 127.0.0.1:`port` whose reads give up after ten seconds,
// for what a request helper does not show: a stream of events, bytes as sent.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(int port) {
    using boost::asio::ip::tcp;
    boost::system::error_code error;
    socket_.connect(
        tcp::endpoint(boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)),
        error);
    if (error) return;
#ifdef _WIN32
    const DWORD timeout = 10000;
    const auto* option = reinterpret_cast<const char*>(&timeout);
#else
    const timeval timeout{10, 0};
    const auto* option = &timeout;
#endif
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, option, sizeof timeout);
    connected_ = true;
  }

  explicit operator bool() const {
    return connected_;
  }

  bool write(const std::string& text) {
    boost::system::error_code error;
    boost::asio::write(socket_, boost::asio::buffer(text), error);
    return !error;
  }

  // Reads into `seen` until `want` has arrived (never, when it is empty), the
  // peer closed or the time-out struck; `seen`.
  std::string read_until(std::string& seen, std::string_view want) {
    char chunk[4096];
    while (want.empty() || seen.find(want) == std::string::npos) {
      boost::system::error_code error;
      const std::size_t n = socket_.read_some(boost::asio::buffer(chunk), error);
      if (error || n == 0) break;
      seen.append(chunk, n);
    }
    return seen;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  bool connected_ = false;
};

// The value of the test's own environment variable `name`, empty when unset.
inline std::string own_variable(const char* name) {
#ifdef _WIN32
  const auto wide = platform::win32::widen(name).value_or(L"");
  const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(wide.c_str(), value.data(), size));
  return platform::win32::narrow(value);
#else
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
#endif
}

class ServingLauncher {
 public:
  // `extra_env` entries come beside the fixed ones (APPDATA, XDG_RUNTIME_DIR,
  // PATH; on Windows also SystemRoot, TEMP and TMP, without which a Windows
  // program has no sockets or temporary folder); one of the same name
  // replaces a fixed one. PATH is /usr/bin:/bin on Linux, the test's on Windows.
  // `program` is the built launcher unless a copy of it is given.
  ServingLauncher(const std::filesystem::path& appdata, const std::filesystem::path& runtime,
                  std::vector<std::string> extra_env = {},
                  const std::string& program = MH_LAUNCHER_EXE)
      : child_(program, {"--serve"}, environment(appdata, runtime, std::move(extra_env))) {
    const std::string line = child_.read_line().value_or("");
    const std::size_t port_at = line.find("127.0.0.1:");
    const std::size_t token_at = line.find("token=");
    if (port_at == std::string::npos || token_at == std::string::npos) return;
    port_ = std::stoi(line.substr(port_at + 10));
    token_ = line.substr(token_at + 6);
  }
  ServingLauncher(const ServingLauncher&) = delete;
  ServingLauncher& operator=(const ServingLauncher&) = delete;

  bool serving() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  // The launcher's exit status once it has ended, waiting at most `limit`.
  std::optional<int> exit_status(std::chrono::milliseconds limit) { return child_.wait_for(limit); }

  // Status and body of GET /asset/<path, every byte percent-encoded>.
  std::pair<int, std::string> get_asset(const std::filesystem::path& path) const {
    std::string encoded;
    for (unsigned char c : base::utf8_text(path)) {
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
  static std::vector<std::string> environment(const std::filesystem::path& appdata,
                                              const std::filesystem::path& runtime,
                                              std::vector<std::string> extra_env) {
    std::vector<std::string> env{"APPDATA=" + base::utf8_text(appdata),
                                 "XDG_RUNTIME_DIR=" + base::utf8_text(runtime)};
#ifdef _WIN32
    const std::vector<std::string> fixed{
        "PATH=" + own_variable("PATH"), "SystemRoot=" + own_variable("SystemRoot"),
        "TEMP=" + own_variable("TEMP"), "TMP=" + own_variable("TMP")};
#else
    const std::vector<std::string> fixed{"PATH=/usr/bin:/bin"};
#endif
    for (const std::string& entry : fixed) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      const bool given = std::any_of(extra_env.begin(), extra_env.end(),
                                     [&](const std::string& e) { return e.starts_with(name); });
      if (!given) env.push_back(entry);
    }
    for (std::string& entry : extra_env) env.push_back(std::move(entry));
    return env;
  }

  std::pair<int, std::string> exchange(boost::beast::http::verb method, const std::string& target,
                                       const std::string& body) const {
    return launcher_request(port_, token_, method, target, body);
  }

  ChildProcess child_;
  int port_ = 0;
  std::string token_;
};

}  // namespace mh::testing
