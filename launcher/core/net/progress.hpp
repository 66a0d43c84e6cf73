#pragma once
// Progress of one check_status or play invocation: the four shared counters, the
// report with its stage, and the sink that sends each report to the page as the
// event "mh://progress".

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace mh::net {

inline constexpr std::string_view kProgressEvent = "mh://progress";

// The stage's code is its value.
enum class StageKind : std::uint8_t {
  CheckingUpdates = 0,
  PreparingRuntime = 1,
  DownloadingRuntime = 2,
  InstallingJava = 3,
  SyncingMods = 4,
  SyncingOverlay = 5,
  CheckingPack = 6,
  DownloadingPack = 7,
  ApplyingPack = 8,
  Launching = 9,
  Done = 10,
};

// The kind's name on the wire ("checkingUpdates", ...).
std::string_view stage_wire_name(StageKind kind);

// Which step runs. Only DownloadingPack carries data: whether the whole archive
// is fetched, and how many pack files are concerned.
class ProgressStage {
 public:
  // A kind alone; DownloadingPack made this way carries full = false, files = 0.
  constexpr ProgressStage(StageKind kind = StageKind::CheckingUpdates)  // NOLINT: a kind is a stage
      : kind_(kind) {}
  static constexpr ProgressStage downloading_pack(bool full, std::uint64_t files) {
    ProgressStage stage;
    stage.kind_ = StageKind::DownloadingPack;
    stage.full_ = full;
    stage.files_ = files;
    return stage;
  }

  constexpr StageKind kind() const { return kind_; }
  constexpr bool full() const { return full_; }
  constexpr std::uint64_t files() const { return files_; }
  constexpr bool operator==(const ProgressStage&) const = default;

 private:
  StageKind kind_;
  bool full_ = false;
  std::uint64_t files_ = 0;
};

// Shared between the session and the download workers, which add to them.
struct ProgressCounters {
  std::atomic<std::uint64_t> files_done{0};
  std::atomic<std::uint64_t> files_total{0};
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<std::uint64_t> bytes_total{0};
};

struct Progress {
  std::string message;
  ProgressStage stage;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};

// Callable from any thread with one report.
using ProgressSink = std::shared_ptr<const std::function<void(Progress)>>;

ProgressSink make_progress_sink(std::function<void(Progress)> fn);

// The event's payload: {"stage":{"kind":…[,"full":…,"files":…]},"progress":
// {"filesDone":…,"filesTotal":…,"bytesDone":…,"bytesTotal":…},"message":…},
// compact. None when the message is not valid UTF-8.
std::optional<std::string> progress_payload(const Progress& progress);

// A sink that sends every report to all windows of the shell; a report that
// cannot be written is dropped. The shell must outlive the sink.
ProgressSink progress_event_sink(platform::Shell& shell);

}  // namespace mh::net
