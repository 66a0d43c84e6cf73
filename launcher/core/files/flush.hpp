#pragma once
// Making the files below a folder durable at once, for writers that put their
// files in place unflushed (the download engine, the extraction).

#include <expected>
#include <filesystem>
#include <system_error>

namespace mh::files {

// Flushes to disk what was written below `root`. Linux flushes the file system
// the root is on (syncfs). Windows has no such call for a user's process (a
// volume handle needs an administrator), so each regular file below the root is
// flushed itself (FlushFileBuffers, which on NTFS also commits the metadata
// journal, renames included), several at a time; links are not followed.
std::expected<void, std::error_code> flush_below(const std::filesystem::path& root);

}  // namespace mh::files
