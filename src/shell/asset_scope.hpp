#pragma once
// The local asset protocol's scope: the folders the page may read files from.
// A request is served only when it names a regular file below one of the allowed
// folders, reached from that folder without passing through any link: the file
// is opened beneath the folder's descriptor, and the opened descriptor is what
// is checked, so a folder swapped for a link while a request runs leads nowhere.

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
  Forbidden,  // outside the scope, through a link, or not a regular file (403)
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
  // opened again at every request, so a folder created later is served too. Links
  // above the folder are followed; a link in the folder's own place allows nothing.
  std::expected<void, std::string> allow(const std::filesystem::path& folder);

  // The regular file `requested` (an absolute path, lexically below an allowed
  // folder as given or as its real path) names, opened for reading.
  std::expected<OpenedAsset, AssetRefusal> open(const std::filesystem::path& requested) const;

  // The bytes of the file `requested` names, when it is in scope and at most kMaxFileSize.
  std::expected<std::string, AssetRefusal> read(const std::filesystem::path& requested) const;

 private:
  std::vector<std::filesystem::path> allowed_folders() const;

  mutable std::mutex lock_;
  std::vector<std::filesystem::path> folders_;
};

}  // namespace mh::shell
