#include "shell/asset_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace mh::shell {

namespace fs = std::filesystem;

namespace {

// "/a/b/" and "/a/b" name the same folder; compare without the empty last element.
fs::path without_trailing_separator(fs::path p) {
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

bool is_below(const fs::path& candidate, const fs::path& folder) {
  const fs::path base = without_trailing_separator(folder);
  auto [base_end, candidate_at] =
      std::mismatch(base.begin(), base.end(), candidate.begin(), candidate.end());
  return base_end == base.end() && candidate_at != candidate.end();
}

}  // namespace

std::expected<void, std::string> AssetScope::allow(const fs::path& folder) {
  if (folder.empty() || !folder.is_absolute()) {
    return std::unexpected("asset folder is not an absolute path: " + folder.string());
  }
  std::lock_guard guard(lock_);
  folders_.push_back(without_trailing_separator(folder.lexically_normal()));
  return {};
}

bool AssetScope::in_scope(const fs::path& resolved) const {
  std::lock_guard guard(lock_);
  return std::any_of(folders_.begin(), folders_.end(), [&](const fs::path& folder) {
    std::error_code ec;
    // A link in the allowed folder's own place could name any folder at all, so
    // such a folder allows nothing.
    if (fs::is_symlink(fs::symlink_status(folder, ec))) return false;
    // Resolved now, not when allowed: the folder or a link above it may be newer.
    const fs::path real = fs::weakly_canonical(folder, ec);
    return !ec && is_below(resolved, real);
  });
}

std::expected<fs::path, AssetRefusal> AssetScope::resolve(const fs::path& requested) const {
  if (requested.empty() || !requested.is_absolute())
    return std::unexpected(AssetRefusal::Forbidden);
  std::error_code ec;
  // Checked before existence, so nothing is told about files outside the scope.
  const fs::path weak = fs::weakly_canonical(requested, ec);
  if (ec) return std::unexpected(AssetRefusal::NotFound);
  if (!in_scope(weak)) return std::unexpected(AssetRefusal::Forbidden);
  const fs::path real = fs::canonical(requested, ec);
  if (ec) return std::unexpected(AssetRefusal::NotFound);
  if (!in_scope(real)) return std::unexpected(AssetRefusal::Forbidden);
  if (!fs::is_regular_file(fs::status(real, ec)) || ec) {
    return std::unexpected(AssetRefusal::Forbidden);
  }
  return real;
}

std::expected<OpenedAsset, AssetRefusal> AssetScope::open(const fs::path& requested) const {
  auto real = resolve(requested);
  if (!real) return std::unexpected(real.error());
  // O_NOFOLLOW: a link swapped in after the check is not followed.
  base::UniqueFd fd(::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::unexpected(AssetRefusal::NotFound);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(AssetRefusal::Forbidden);
  }
  return OpenedAsset{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

std::expected<std::string, AssetRefusal> AssetScope::read(const fs::path& requested) const {
  auto opened = open(requested);
  if (!opened) return std::unexpected(opened.error());
  if (opened->size > kMaxFileSize) return std::unexpected(AssetRefusal::Forbidden);
  auto bytes = base::read_all(opened->fd.get(), kMaxFileSize);
  if (!bytes) return std::unexpected(AssetRefusal::Forbidden);
  return std::move(*bytes);
}

}  // namespace mh::shell
