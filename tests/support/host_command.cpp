/*
 * Runs the tests' shell commands on the host and names paths the way the host's shell sees them.
 * On Windows each command goes as a JSON POST to "/run" on the helper whose address MH_WINE_HOST
 * holds, sent through libcurl, and the helper's "status" and "output" fields become the result;
 * host_path asks Wine's kernel32 export for the Unix name. Elsewhere commands run directly through
 * system or popen, and paths pass through unchanged.
 */
#include "host_command.hpp"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <curl/curl.h>
#include <windows.h>

#include <memory>
#else
#include <sys/wait.h>
#endif

namespace mh::testing {

#ifdef _WIN32
namespace {

// libcurl write callback: it appends each chunk to the std::string set as WRITEDATA, and returning
// the full size tells curl the chunk was taken.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// An unset variable and an empty one both count as no helper, so host_commands_available is false
// for either.
const char* helper_address() {
  const char* address = std::getenv("MH_WINE_HOST");
  return address != nullptr && *address != '\0' ? address : nullptr;
}

}  // namespace

std::optional<nlohmann::json> wine_host_request(std::string_view method, std::string_view path,
                                                const std::string& body, std::string& why) {
  const char* address = helper_address();
  if (address == nullptr) {
    why = "MH_WINE_HOST is not set: run the program through tests/world/wine-host.mjs";
    return std::nullopt;
  }
  const std::string url = address + std::string(path);
  const std::string verb(method);
  std::string answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) {
    why = "curl_easy_init failed";
    return std::nullopt;
  }
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, verb.c_str());
  // The "*" keeps proxy settings in the environment from rerouting the request to the helper.
  curl_easy_setopt(easy.get(), CURLOPT_NOPROXY, "*");
  if (!body.empty()) curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 120L);
  const CURLcode code = curl_easy_perform(easy.get());
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  // Any status but 200 fails, even when curl itself succeeded; the message then carries the
  // helper's own reply text.
  if (code != CURLE_OK || status != 200) {
    why = "wine host " + std::string(path) + ": " + curl_easy_strerror(code) + " " + answer;
    return std::nullopt;
  }
  // Parsing without exceptions gives a discarded value for text that is not JSON, instead of a
  // throw.
  auto parsed = nlohmann::json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) {
    why = "wine host " + std::string(path) + ": not JSON: " + answer;
    return std::nullopt;
  }
  return parsed;
}

bool host_commands_available() {
  return helper_address() != nullptr;
}

int run_on_host(const std::string& command, std::string* output) {
  std::string why;
  const auto answer =
      wine_host_request("POST", "/run", nlohmann::json{{"command", command}}.dump(), why);
  if (!answer) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return -1;
  }
  // A missing "output" gives "", and a missing "status" gives -1, the same as a command that could
  // not run.
  if (output != nullptr) *output = answer->value("output", "");
  return answer->value("status", -1);
}

std::string host_path(const std::filesystem::path& path) {
  // Wine's own export names the Unix file a Windows path stands for.
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  // The lookup runs once per process. It is null outside Wine, and then paths come back unchanged.
  static const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return path.string();
  // The Unix name lives on the process heap, so it is copied and then freed with HeapFree.
  char* unix_name = to_unix(std::filesystem::absolute(path).c_str());
  if (unix_name == nullptr) return path.string();
  std::string out(unix_name);
  HeapFree(GetProcessHeap(), 0, unix_name);
  return out;
}
#else
bool host_commands_available() {
  return true;
}

namespace {

int exit_status(int status) {
  if (status == -1) return -1;
  // A normal exit gives its code, and a death by signal gives 128 plus the signal, as shells
  // report it (SIGKILL, 9, gives 137).
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int run_on_host(const std::string& command, std::string* output) {
  // Without an output string the command's output goes to the test's own standard output.
  if (output == nullptr) return exit_status(std::system(command.c_str()));
  output->clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output->append(chunk, n);
  return exit_status(::pclose(pipe));
}

std::string host_path(const std::filesystem::path& path) {
  return path.string();
}
#endif

}  // namespace mh::testing
