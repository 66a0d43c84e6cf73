// Replacement of a file through a temporary sibling.

#include "files/replace.hpp"

#include <fcntl.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/fd.hpp"

namespace mh::files {
namespace {

// The suffix a replacement adds: 16 lower-case hex digits. Earlier versions of
// the records' writer added six letters or digits; their left-overs are still
// recognised.
constexpr std::size_t kSuffixLength = 16;
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::size_t kOldSuffixLength = 6;
constexpr std::string_view kOldSuffixAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameAttempts = 16;

// One lock per sibling name, kept for the life of the process (there are a few
// record files). Never destroyed, so a writer still running at exit finds it.
std::mutex& writer_lock(const std::string& key) {
  static auto* const table_lock = new std::mutex;
  static auto* const table = new std::map<std::string, std::unique_ptr<std::mutex>>;
  std::lock_guard guard(*table_lock);
  auto& slot = (*table)[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The folder's identity, so that one lock serves a folder however it was opened.
std::string folder_key(int folder, const std::string& prefix) {
  auto info = base::info_of(folder);
  if (!info) return "?/" + prefix;
  return std::to_string(info->device) + ":" + std::to_string(info->inode) + "/" + prefix;
}

std::string unique_suffix() {
  std::array<unsigned char, kSuffixLength / 2> bytes{};
  if (::RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Without the system's randomness a counter mixed with the clock still
    // differs per attempt; the exclusive create keeps it safe either way.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t value =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        counter.fetch_add(0x9E3779B97F4A7C15ULL);
    for (auto& byte : bytes) {
      byte = static_cast<unsigned char>(value);
      value >>= 8;
    }
  }
  std::string suffix;
  for (unsigned char byte : bytes) {
    suffix.push_back(kHexDigits[byte >> 4]);
    suffix.push_back(kHexDigits[byte & 0xF]);
  }
  return suffix;
}

bool is_suffix(std::string_view text) {
  if (text.size() == kSuffixLength) {
    return text.find_first_not_of(kHexDigits) == std::string_view::npos;
  }
  return text.size() == kOldSuffixLength &&
         text.find_first_not_of(kOldSuffixAlphabet) == std::string_view::npos;
}

// Removes what earlier writers left behind. Runs under the writer lock, so no
// sibling of this process is in flight; the remove never follows a link and
// leaves a folder of that name alone.
void remove_left_overs(int folder, std::string_view prefix, std::string_view target) {
  auto entries = base::list_folder(folder);
  if (!entries) return;
  for (const base::FolderEntry& entry : *entries) {
    if (entry.name != target && is_temporary_name(entry.name, prefix)) {
      (void)base::remove_beneath(folder, base::utf8_path(entry.name));
    }
  }
}

std::expected<base::UniqueFd, CoreError> open_parent(const fs::path& target) {
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  auto folder = base::open_directory(parent);
  if (!folder) return std::unexpected(CoreError::io(folder.error()));
  return std::move(*folder);
}

}  // namespace

fs::path temporary_sibling(const fs::path& target, std::string_view extension) {
  fs::path sibling = target;
  sibling.replace_extension(extension);
  return sibling;
}

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  return rest.empty() || (rest.front() == '.' && is_suffix(rest.substr(1)));
}

std::expected<void, CoreError> create_parent_folders(const fs::path& file) {
  const fs::path parent = file.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(CoreError::io(ec));
  return {};
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    remove();
    folder_ = std::move(other.folder_);
    fd_ = std::move(other.fd_);
    name_ = std::move(other.name_);
    options_ = other.options_;
  }
  return *this;
}

// O_EXCL makes the create fail on anything already at the name, a link
// included, so nothing planted there is ever followed or reused.
std::expected<TemporaryFile, std::error_code> TemporaryFile::create(int folder,
                                                                    const std::string& prefix,
                                                                    ReplaceOptions options) {
  TemporaryFile out;
  out.options_ = options;
  auto copy = base::duplicate(folder);
  if (!copy) return std::unexpected(copy.error());
  out.folder_ = std::move(*copy);
  const bool restricted = options.mode != fs::perms::unknown;
  const auto mode =
      restricted ? static_cast<unsigned>(options.mode) : static_cast<unsigned>(options.create_mode);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    out.name_ = prefix + "." + unique_suffix();
    auto created = base::open_beneath(out.folder_.get(), base::utf8_path(out.name_),
                                      O_WRONLY | O_CREAT | O_EXCL, mode);
    if (created) {
      out.fd_ = std::move(*created);
      break;
    }
    if (created.error() != std::errc::file_exists) return std::unexpected(created.error());
  }
  if (!out.fd_) return std::unexpected(std::make_error_code(std::errc::file_exists));
  // The create mode passed the umask; a restricted file gets exactly its mode.
  if (restricted) {
    if (auto set = base::set_mode(out.fd_.get(), mode); !set) return std::unexpected(set.error());
  }
  return out;
}

std::expected<void, std::error_code> TemporaryFile::put_in_place(const std::string& target_name) {
  auto fail = [this](std::error_code code) -> std::expected<void, std::error_code> {
    remove();
    return std::unexpected(code);
  };
  if (options_.flush) {
    if (auto synced = base::sync(fd_.get()); !synced) return fail(synced.error());
  } else {
    // Not flushed: the write-back starts now, while other files are fetched. It
    // is only a head start for the later flush, so a refusal changes nothing.
    (void)base::start_write_back(fd_.get());
  }
  if (auto closed = fd_.close(); !closed) return fail(closed.error());
  // Flushed, the rename is durable only once the folder's entry is on disk too.
  auto renamed = base::rename_beneath(folder_.get(), base::utf8_path(name_),
                                      base::utf8_path(target_name), options_.flush);
  if (!renamed) return fail(renamed.error());
  folder_.reset();
  return {};
}

void TemporaryFile::remove() {
  fd_.reset();
  if (folder_) (void)base::remove_beneath(folder_.get(), base::utf8_path(name_));
  folder_.reset();
}

std::expected<void, CoreError> replace_file_at(int folder, const std::string& target_name,
                                               std::string_view content, const std::string& prefix,
                                               ReplaceOptions options) {
  std::lock_guard serialised(writer_lock(folder_key(folder, prefix)));
  auto temporary = TemporaryFile::create(folder, prefix, options);
  if (!temporary) return std::unexpected(CoreError::io(temporary.error()));
  if (auto written = base::write_all(temporary->fd(), content); !written) {
    return std::unexpected(CoreError::io(written.error()));
  }
  if (auto placed = temporary->put_in_place(target_name); !placed) {
    return std::unexpected(CoreError::io(placed.error()));
  }
  remove_left_overs(folder, prefix, target_name);
  return {};
}

std::expected<void, CoreError> replace_file(const fs::path& target, std::string_view content,
                                            std::string_view sibling_extension,
                                            ReplaceOptions options) {
  if (auto ok = create_parent_folders(target); !ok) return ok;
  auto folder = open_parent(target);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return replace_file_at(folder->get(), base::utf8_text(target.filename()), content,
                         base::utf8_text(temporary_sibling(target, sibling_extension).filename()),
                         options);
}

namespace {

// The file at the name, opened for writing, when it is a regular file of one
// name; ELOOP when something else stands there.
std::expected<base::UniqueFd, std::error_code> open_own_file(int folder, const std::string& name) {
  auto fd = base::open_beneath(folder, base::utf8_path(name), O_WRONLY | O_CREAT | O_NONBLOCK);
  if (!fd) return fd;
  auto info = base::info_of(fd->get());
  if (!info) return std::unexpected(info.error());
  if (info->kind != base::FileKind::regular || info->links > 1) {
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  return fd;
}

}  // namespace

std::expected<void, CoreError> write_file_directly_at(int folder, const std::string& name,
                                                      std::string_view content) {
  auto fd = open_own_file(folder, name);
  if (!fd && (fd.error() == std::errc::too_many_symbolic_link_levels ||
              fd.error() == std::errc::no_such_device_or_address ||
              fd.error() == std::errc::too_many_links)) {
    // Something other than a file of its own: put a new file in its place.
    if (auto removed = base::remove_beneath(folder, base::utf8_path(name)); !removed) {
      return std::unexpected(CoreError::io(removed.error()));
    }
    fd = base::open_beneath(folder, base::utf8_path(name), O_WRONLY | O_CREAT | O_EXCL);
  }
  if (!fd) return std::unexpected(CoreError::io(fd.error()));
  if (auto cut = base::resize(fd->get(), 0); !cut)
    return std::unexpected(CoreError::io(cut.error()));
  if (auto written = base::write_all(fd->get(), content); !written) {
    return std::unexpected(CoreError::io(written.error()));
  }
  if (auto closed = fd->close(); !closed) return std::unexpected(CoreError::io(closed.error()));
  return {};
}

std::expected<void, CoreError> write_file_directly(const fs::path& target,
                                                   std::string_view content) {
  if (auto ok = create_parent_folders(target); !ok) return ok;
  auto folder = open_parent(target);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return write_file_directly_at(folder->get(), base::utf8_text(target.filename()), content);
}

std::expected<std::string, CoreError> read_whole_file(const fs::path& path, std::size_t max_size) {
  // Non-blocking, so that a pipe in the file's place is refused instead of waited on.
  auto fd = base::open_path(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(CoreError::io(fd.error()));
  auto info = base::info_of(fd->get());
  if (!info || info->kind != base::FileKind::regular) {
    return std::unexpected(CoreError::io("not a regular file"));
  }
  if (info->size > max_size) {
    return std::unexpected(CoreError::io(std::make_error_code(std::errc::file_too_large)));
  }
  // The size is checked again while reading: the file may grow in between.
  auto content = base::read_all(fd->get(), max_size);
  if (!content) return std::unexpected(CoreError::io(content.error()));
  return std::move(*content);
}

}  // namespace mh::files
