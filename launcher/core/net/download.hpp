#pragma once
// The download engine: puts files in place from HTTP(S) addresses. A file whose
// digest already matches is kept; otherwise its body is fetched (at most four
// requests), streamed into a temporary sibling of its own while it is hashed,
// verified, and renamed over the target, so memory never depends on a body's
// size. Each body may hold up to the client's max_streamed_bytes. Below the
// context's game root no link on the way to a target is followed, and a link in
// the target's place is replaced. One run keeps a bounded number of transfers
// in flight on the HTTP client's loop; the file steps run on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/safe_path.hpp"
#include "files/hash.hpp"
#include "net/session_context.hpp"

namespace mh::net {

// The digest a file must have; none: no check and no keep test.
using ExpectedHash = std::optional<files::ExpectedDigest>;

ExpectedHash sha1_hash(std::string text);
ExpectedHash sha256_hash(std::string text);

struct DownloadItem {
  ExpectedHash hash;
  std::string url;
  std::filesystem::path path;
  // Declared size: counts towards bytes_total only. It is never compared with
  // what arrives (the digest decides) and never used to skip a file.
  std::uint64_t size = 0;
  // A document the session reads next (the asset index): its whole fetch, every
  // attempt and wait included, ends within the client's document_deadline.
  bool document = false;
  // The digest must be the computed lower-case hex byte for byte, in the keep
  // test and the check alike: an upper-case text then never matches.
  bool exact_digest = false;
};

struct GameDownloads {
  std::vector<DownloadItem> client;
  std::vector<DownloadItem> libraries;
  std::vector<DownloadItem> assets;
};

enum class DownloadOutcome { Fetched, Kept };

using DownloadFileResult = std::expected<DownloadOutcome, CoreError>;
using DownloadAllResult = std::expected<std::size_t, CoreError>;

// Fetches one item (the keep test first). Waits for the answer: call it from a
// task, never from the HTTP client's own thread. Does not reset the counters.
DownloadFileResult download_file(const SessionContext& context, DownloadItem item);

// Runs every item with at most max(concurrency, 1) in flight, refilled in list
// order; the number fetched, or the first failure (the rest abandoned: nothing
// more starts, and no file step is still running when it returns). Sets the
// counters to this run's totals first. Items naming one target twice are fetched
// once; the same target with two different digests is an error before anything
// starts.
DownloadAllResult download_all(const SessionContext& context, std::vector<DownloadItem> items,
                               std::size_t concurrency);

// The same, answering through `done` (on a thread of the engine's). The
// context's client must be kept until then.
void async_download_all(const SessionContext& context, std::vector<DownloadItem> items,
                        std::size_t concurrency, std::function<void(DownloadAllResult)> done);

// clamp(4 × logical processors, 8, 32); 8 when the count is unknown.
std::size_t download_parallelism();
std::size_t download_parallelism(unsigned logical_processors);

// The items whose target file name is one of `names` exactly, in order.
std::vector<DownloadItem> keep_named_items(std::vector<DownloadItem> items,
                                           const std::vector<std::string>& names);

// An overlay file of the pack manifest as an item below `base`; none when its
// path would leave `base` or `rules` refuse a name in it.
std::optional<DownloadItem> overlay_item(const std::filesystem::path& base, std::string_view path,
                                         std::string sha1, std::uint64_t size, std::string url,
                                         NameRules rules = base::host_name_rules());

// The Java executable found, or the message error that none was.
std::expected<std::filesystem::path, CoreError> require_java(
    std::optional<std::filesystem::path> found);

std::uint64_t total_item_bytes(const GameDownloads& downloads);

// client, then libraries, then assets, each in its own order.
std::vector<DownloadItem> all_game_items(GameDownloads downloads);

// The part of a target's temporary names before the unique suffix: the name with
// its extension (after the last dot; a leading dot starts none) replaced by
// "mh-part" — core-1.2.jar gives core-1.2.mh-part.
std::string temporary_stem(const std::filesystem::path& target);

}  // namespace mh::net
