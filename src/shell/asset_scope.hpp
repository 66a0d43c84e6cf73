#pragma once
// The local asset protocol's scope: the folders the page may read files from.
// A request is served only when its canonical path (links resolved) names a
// regular file below one of the allowed folders.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/fd.hpp"

namespace mh::shell {

enum class AssetRefusal {
  NotFound,   // nothing there (404)
  Forbidden,  // outside the scope, or not a regular file (403)
};

// A file of the scope, opened for reading.
struct OpenedAsset {
  base::UniqueFd fd;
  std::uint64_t size = 0;
};

class AssetScope {
 public:
  // Files larger than this are refused rather than read into memory.
  static constexpr std::size_t kMaxFileSize = std::size_t{512} << 20;

  // Allows `folder` and everything below it. The folder need not exist yet: it is
  // resolved again at every request, so a folder created later is served too.
  std::expected<void, std::string> allow(const std::filesystem::path& folder);

  // The canonical path of the regular file `requested` names, when it is in scope.
  std::expected<std::filesystem::path, AssetRefusal> resolve(
      const std::filesystem::path& requested) const;

  // The regular file `requested` names, opened for reading, when it is in scope.
  std::expected<OpenedAsset, AssetRefusal> open(const std::filesystem::path& requested) const;

  // The bytes of the file `requested` names, when it is in scope and at most kMaxFileSize.
  std::expected<std::string, AssetRefusal> read(const std::filesystem::path& requested) const;

 private:
  bool in_scope(const std::filesystem::path& resolved) const;

  mutable std::mutex lock_;
  std::vector<std::filesystem::path> folders_;
};

}  // namespace mh::shell
