#include "shell/asset_scope.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

namespace mh::shell {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr int kFileFlags = O_RDONLY;
#else
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
#endif

// "/a/b/" and "/a/b" name the same folder; compare without the empty last element.
fs::path without_trailing_separator(fs::path p) {
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Whether two names of a path are the same name: Windows' names ignore case.
bool same_name(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.native().size()), b.c_str(),
                                static_cast<int>(b.native().size()), TRUE) == CSTR_EQUAL;
#else
  return a == b;
#endif
}

// What is left of `wanted` below `folder`, when something is.
std::optional<fs::path> relative_below(const fs::path& wanted, const fs::path& folder) {
  const fs::path base = without_trailing_separator(folder);
  auto [base_end, wanted_at] =
      std::mismatch(base.begin(), base.end(), wanted.begin(), wanted.end(), same_name);
  if (base_end != base.end() || wanted_at == wanted.end()) return std::nullopt;
  fs::path rest;
  for (; wanted_at != wanted.end(); ++wanted_at) rest /= *wanted_at;
  if (rest.empty() || rest == ".") return std::nullopt;
  return rest;
}

#ifdef _WIN32
// The path the system knows an open folder by, without the "\\?\" prefix.
std::optional<fs::path> real_path_of(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  std::wstring text(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < text.size()) {
      text.resize(n);
      if (text.starts_with(L"\\\\?\\UNC\\")) {
        text = L"\\\\" + text.substr(8);
      } else if (text.starts_with(L"\\\\?\\")) {
        text.erase(0, 4);
      }
      fs::path real(text);
      if (!real.is_absolute()) return std::nullopt;
      return real;
    }
    text.assign(n, L'\0');
  }
  return std::nullopt;
}

// The allowed folder itself, opened beneath its parent so that a reparse
// point in its own place allows nothing.
std::expected<base::UniqueFd, std::error_code> open_allowed(const fs::path& folder) {
  if (!folder.has_filename())
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  auto parent = base::open_directory(folder.parent_path());
  if (!parent) return std::unexpected(parent.error());
  return base::open_beneath(parent->get(), folder.filename(), O_RDONLY | O_DIRECTORY);
}

// The size of the regular file on disk `fd` is open on; none for anything else.
std::optional<std::uint64_t> regular_file_size(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  FILE_STANDARD_INFO info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) ||
      info.Directory || info.EndOfFile.QuadPart < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
}
#else
// The path the kernel knows an open folder by.
std::optional<fs::path> real_path_of(int fd) {
  std::error_code ec;
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec || !real.is_absolute()) return std::nullopt;
  return real;
}

std::expected<base::UniqueFd, std::error_code> open_allowed(const fs::path& folder) {
  // O_NOFOLLOW: a link in the allowed folder's own place could name any folder at all.
  base::UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return std::unexpected(base::last_error());
  return root;
}

std::optional<std::uint64_t> regular_file_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}
#endif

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
  auto root = open_allowed(folder);
  auto relative = relative_below(wanted, folder);
  if (!root) {
    if (!relative) return std::unexpected(AssetRefusal::Forbidden);
    return std::unexpected(root.error() == std::errc::no_such_file_or_directory
                               ? AssetRefusal::NotFound
                               : AssetRefusal::Forbidden);
  }
  if (!relative) {
    if (auto real = real_path_of(root->get())) relative = relative_below(wanted, *real);
  }
  if (!relative) return std::unexpected(AssetRefusal::Forbidden);
  // Non-blocking, so that a pipe planted here is not waited on.
  auto fd = base::open_beneath(root->get(), *relative, kFileFlags);
  if (!fd) return std::unexpected(refusal_for(fd.error()));
  const auto size = regular_file_size(fd->get());
  if (!size) return std::unexpected(AssetRefusal::Forbidden);
  return OpenedAsset{std::move(*fd), *size};
}

}  // namespace

std::expected<void, std::string> AssetScope::allow(const fs::path& folder) {
  if (folder.empty() || !folder.is_absolute()) {
    const std::u8string text = folder.u8string();
    return std::unexpected("asset folder is not an absolute path: " +
                           std::string(text.begin(), text.end()));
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
