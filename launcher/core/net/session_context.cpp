/*
 * Builds the context for one invocation: a fresh HTTP client, zeroed shared counters, the caller's
 * sink and the host platform fixed at compile time. report_progress copies the counters into a
 * Progress and hands it to the sink.
 */
#include "net/session_context.hpp"

#include <utility>

namespace mh::net {

// Chosen at compile time: any OS that is not Windows or Apple counts as Linux, and any
// architecture that is not ARM64 or 32-bit x86 counts as X86_64.
TargetPlatform host_platform() {
  TargetPlatform platform;
#if defined(_WIN32)
  platform.os = TargetOs::Windows;
#elif defined(__APPLE__)
  platform.os = TargetOs::Osx;
#else
  platform.os = TargetOs::Linux;
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
  platform.arch = TargetArch::Arm64;
#elif defined(__i386__) || defined(_M_IX86)
  platform.arch = TargetArch::X86;
#else
  platform.arch = TargetArch::X86_64;
#endif
  return platform;
}

std::expected<SessionContext, CoreError> new_session_context(std::filesystem::path game_root,
                                                             ProgressSink sink) {
  return new_session_context(std::move(game_root), std::move(sink), session_http_settings());
}

std::expected<SessionContext, CoreError> new_session_context(std::filesystem::path game_root,
                                                             ProgressSink sink,
                                                             HttpSettings settings) {
  auto client = make_http_client(std::move(settings));
  // A client that cannot be built fails the whole context with the client's error.
  if (!client) return std::unexpected(std::move(client.error()));
  return SessionContext{
      .game_root = std::move(game_root),
      .http = std::move(*client),
      .counters = std::make_shared<ProgressCounters>(),
      .sink = std::move(sink),
      .target = host_platform(),
  };
}

void report_progress(const SessionContext& context, ProgressStage stage, std::string_view message) {
  Progress progress;
  progress.message = std::string(message);
  progress.stage = stage;
  // Each counter is loaded on its own, so the four may not come from one instant; without counters
  // they stay 0.
  if (context.counters) {
    progress.files_done = context.counters->files_done.load();
    progress.files_total = context.counters->files_total.load();
    progress.bytes_done = context.counters->bytes_done.load();
    progress.bytes_total = context.counters->bytes_total.load();
  }
  // Skips silently when the sink is null or holds an empty function.
  if (context.sink && *context.sink) (*context.sink)(std::move(progress));
}

NameRules name_rules_for(TargetPlatform target) {
  return target.os == TargetOs::Windows ? NameRules::Windows : base::host_name_rules();
}

}  // namespace mh::net
