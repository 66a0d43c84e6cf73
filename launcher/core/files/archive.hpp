#pragma once
// Unpacking the Java runtime and the whole resource-pack archive.
//
// Every entry is checked before anything is written: its name must pass the safe
// join, links and device entries are refused, and the entry count and the sum of
// the declared sizes must stay within the caps. Entries are then streamed to disk
// (never held whole), each stopped at its declared size and at the total cap;
// Unix permission bits are applied masked to 0755, so nothing becomes setuid.
// Files are not flushed one by one: each file's write-back is started once it
// is complete, and the caller flushes the file system before relying on them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

#include "base/error.hpp"

namespace mh::files {

struct ExtractLimits {
  std::uint64_t max_entries = 200'000;
  std::uint64_t max_total_bytes = std::uint64_t{8} << 30;
};

// Judges the complete staged runtime before it is swapped in; an error refuses it.
using StagedCheck =
    std::function<std::expected<void, CoreError>(const std::filesystem::path& staged)>;

// Unpacks the runtime archive with its common top folder (such as jdk-21.0.5+11/)
// removed. It is unpacked into a sibling of `target` and swapped in only when
// complete and accepted by `check` (when given), so a failure or a refusal leaves
// the old runtime as it was and removes the staged one.
std::expected<std::uint64_t, CoreError> extract_java_runtime(const std::filesystem::path& archive,
                                                             const std::filesystem::path& target,
                                                             const StagedCheck& check = {},
                                                             const ExtractLimits& limits = {});

// Replaces `target` with the archive's files, names unchanged.
std::expected<std::uint64_t, CoreError> extract_zip(const std::filesystem::path& archive,
                                                    const std::filesystem::path& target,
                                                    const ExtractLimits& limits = {});

}  // namespace mh::files
