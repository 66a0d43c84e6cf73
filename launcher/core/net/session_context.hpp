#pragma once
// What one check_status or play invocation lends to each of its steps: the game
// root, its HTTP client, the progress counters and sink, and the platform whose
// rules the game metadata is read for.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "base/safe_path.hpp"
#include "net/fetch.hpp"
#include "net/http.hpp"
#include "net/progress.hpp"

namespace mh::net {

enum class TargetOs : std::uint8_t { Windows, Linux, Osx };
enum class TargetArch : std::uint8_t { X86_64, X86, Arm64 };

struct TargetPlatform {
  TargetOs os = TargetOs::Linux;
  TargetArch arch = TargetArch::X86_64;
  bool operator==(const TargetPlatform&) const = default;
};

// The platform the launcher was built for.
TargetPlatform host_platform();

// The rules that judge names which land on `target`: Windows' when the files
// are for Windows or lie on it, else POSIX's.
NameRules name_rules_for(TargetPlatform target);

struct SessionContext {
  std::filesystem::path game_root;
  HttpClientHandle http;
  std::shared_ptr<ProgressCounters> counters;
  ProgressSink sink;
  TargetPlatform target;
  // How the download engine waits before a retry; empty: the client's timer.
  RetryWait retry_wait;
};

// A context with a fresh client (the session settings), counters at 0 and the
// host's platform; the network kind of the core error when the client cannot
// be built.
std::expected<SessionContext, CoreError> new_session_context(std::filesystem::path game_root,
                                                             ProgressSink sink);
std::expected<SessionContext, CoreError> new_session_context(std::filesystem::path game_root,
                                                             ProgressSink sink,
                                                             HttpSettings settings);

// Reads the four counters one after the other and hands one report to the sink,
// on the calling thread, before it returns.
void report_progress(const SessionContext& context, ProgressStage stage, std::string_view message);

}  // namespace mh::net
