#include "shell/asset_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

namespace mh::shell {

namespace fs = std::filesystem;

namespace {

// "/a/b/" and "/a/b" name the same folder; compare without the empty last element.
fs::path without_trailing_separator(fs::path p) {
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// What is left of `wanted` below `folder`, when something is.
std::optional<fs::path> relative_below(const fs::path& wanted, const fs::path& folder) {
  const fs::path base = without_trailing_separator(folder);
  auto [base_end, wanted_at] =
      std::mismatch(base.begin(), base.end(), wanted.begin(), wanted.end());
  if (base_end != base.end() || wanted_at == wanted.end()) return std::nullopt;
  fs::path rest;
  for (; wanted_at != wanted.end(); ++wanted_at) rest /= *wanted_at;
  if (rest.empty() || rest == ".") return std::nullopt;
  return rest;
}

// The path the kernel knows an open folder by.
std::optional<fs::path> real_path_of(int fd) {
  std::error_code ec;
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec || !real.is_absolute()) return std::nullopt;
  return real;
}

AssetRefusal refusal_for(const std::error_code& error) {
  // A missing name is told apart only below an allowed folder; a link (ELOOP),
  // a way out (EXDEV) or anything else is refused.
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    return AssetRefusal::NotFound;
  }
  return AssetRefusal::Forbidden;
}

// The file `wanted` names below `folder`; Forbidden when it is not below it.
std::expected<OpenedAsset, AssetRefusal> open_in(const fs::path& folder, const fs::path& wanted) {
  // O_NOFOLLOW: a link in the allowed folder's own place could name any folder at all.
  base::UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  auto relative = relative_below(wanted, folder);
  if (!root) {
    if (!relative) return std::unexpected(AssetRefusal::Forbidden);
    return std::unexpected(errno == ENOENT ? AssetRefusal::NotFound : AssetRefusal::Forbidden);
  }
  if (!relative) {
    if (auto real = real_path_of(root.get())) relative = relative_below(wanted, *real);
  }
  if (!relative) return std::unexpected(AssetRefusal::Forbidden);
  // Non-blocking, so that a pipe planted here is not waited on.
  auto fd = base::open_beneath(root.get(), *relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::unexpected(refusal_for(fd.error()));
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(AssetRefusal::Forbidden);
  }
  return OpenedAsset{std::move(*fd), static_cast<std::uint64_t>(info.st_size)};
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

std::vector<fs::path> AssetScope::allowed_folders() const {
  std::lock_guard guard(lock_);
  return folders_;
}

std::expected<OpenedAsset, AssetRefusal> AssetScope::open(const fs::path& requested) const {
  if (requested.empty() || !requested.is_absolute()) {
    return std::unexpected(AssetRefusal::Forbidden);
  }
  // Lexical only: below the folder no link is followed, so ".." there means
  // what it says.
  const fs::path wanted = requested.lexically_normal();
  AssetRefusal refusal = AssetRefusal::Forbidden;
  for (const fs::path& folder : allowed_folders()) {
    auto opened = open_in(folder, wanted);
    if (opened) return opened;
    if (opened.error() == AssetRefusal::NotFound) refusal = AssetRefusal::NotFound;
  }
  return std::unexpected(refusal);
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
