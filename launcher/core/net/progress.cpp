/*
 * Turns a progress report into the compact JSON payload the page receives, and wraps callbacks as
 * shareable sinks. progress_payload maps the stage through the wire-name table, adds the counters
 * and message, and yields nothing when serialisation throws. progress_event_sink chains it to the
 * shell's emit under kProgressEvent.
 */
#include "net/progress.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace mh::net {
namespace {

// Indexed by the StageKind value, so the order must follow the enum's codes 0 to 10.
constexpr std::array<std::string_view, 11> kWireNames{
    "checkingUpdates",
    "preparingRuntime",
    "downloadingRuntime",
    "installingJava",
    "syncingMods",
    "syncingOverlay",
    "checkingPack",
    "downloadingPack",
    "applyingPack",
    "launching",
    "done",
};

}  // namespace

std::string_view stage_wire_name(StageKind kind) {
  const auto code = static_cast<std::size_t>(kind);
  // A value outside the table, such as a cast 11, reads as "done" instead of past the end.
  return code < kWireNames.size() ? kWireNames[code] : std::string_view("done");
}

ProgressSink make_progress_sink(std::function<void(Progress)> fn) {
  return std::make_shared<const std::function<void(Progress)>>(std::move(fn));
}

std::optional<std::string> progress_payload(const Progress& progress) {
  nlohmann::ordered_json stage;
  stage["kind"] = stage_wire_name(progress.stage.kind());
  if (progress.stage.kind() == StageKind::DownloadingPack) {
    stage["full"] = progress.stage.full();
    stage["files"] = progress.stage.files();
  }
  nlohmann::ordered_json counters;
  counters["filesDone"] = progress.files_done;
  counters["filesTotal"] = progress.files_total;
  counters["bytesDone"] = progress.bytes_done;
  counters["bytesTotal"] = progress.bytes_total;
  nlohmann::ordered_json payload;
  payload["stage"] = std::move(stage);
  payload["progress"] = std::move(counters);
  payload["message"] = progress.message;
  // dump throws on a string that is not valid UTF-8, and the catch turns that into no payload.
  try {
    return payload.dump();
  } catch (const nlohmann::json::exception&) {
    // Not UTF-8: the report is dropped.
    return std::nullopt;
  }
}

ProgressSink progress_event_sink(platform::Shell& shell) {
  return make_progress_sink([shell = &shell](const Progress& progress) {
    if (auto payload = progress_payload(progress)) shell->emit(kProgressEvent, std::move(*payload));
  });
}

}  // namespace mh::net
