#pragma once
// The host's own commands (Python, zip, sha1sum) for the tests that build their
// inputs with them. On Windows the test program runs under Wine beside the
// helper tests/world/wine-host.mjs, which runs them on the host; host paths are
// then the Unix names Wine maps the Windows ones to.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mh::testing {

// Whether host commands can run here (on Windows: whether the helper is there).
bool host_commands_available();

// Runs `command` in the host's shell; its exit status (-1 when it could not be
// run), and its standard output in `output` when given.
int run_on_host(const std::string& command, std::string* output = nullptr);

// `path` as the host's shell names it.
std::string host_path(const std::filesystem::path& path);

#ifdef _WIN32
// A request to the helper: its JSON answer, none when it is not there or
// answered with an error (then in `why`).
std::optional<nlohmann::json> wine_host_request(std::string_view method, std::string_view path,
                                                const std::string& body, std::string& why);
#endif

}  // namespace mh::testing
