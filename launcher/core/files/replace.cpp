// Replacement of a file through a temporary sibling.

#include "files/replace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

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

CoreError errno_error() {
  return CoreError::io(base::last_error());
}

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
  struct stat info {};
  if (::fstat(folder, &info) != 0) return "?/" + prefix;
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" + prefix;
}

std::string unique_suffix() {
  std::array<unsigned char, kSuffixLength / 2> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    // Without the kernel's randomness a counter mixed with the pid still differs
    // per attempt; the exclusive create keeps it safe either way.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t value =
        (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(0x9E3779B97F4A7C15ULL);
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
// sibling of this process is in flight; unlinkat never follows a link and leaves
// a folder of that name alone.
void remove_left_overs(int folder, std::string_view prefix, std::string_view target) {
  const int listing_fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != target && is_temporary_name(name, prefix)) ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(listing);
}

std::expected<base::UniqueFd, CoreError> open_parent(const fs::path& target) {
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  base::UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(errno_error());
  return folder;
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
  out.folder_ = base::UniqueFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!out.folder_) return std::unexpected(base::last_error());
  const bool restricted = options.mode != fs::perms::unknown;
  const auto mode = restricted ? static_cast<mode_t>(options.mode) : options.create_mode;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    out.name_ = prefix + "." + unique_suffix();
    out.fd_ = base::UniqueFd(::openat(out.folder_.get(), out.name_.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.fd_) break;
    if (errno != EEXIST) return std::unexpected(base::last_error());
  }
  if (!out.fd_) return std::unexpected(std::make_error_code(std::errc::file_exists));
  // The create mode passed the umask; a restricted file gets exactly its mode.
  if (restricted && ::fchmod(out.fd_.get(), mode) != 0) return std::unexpected(base::last_error());
  return out;
}

std::expected<void, std::error_code> TemporaryFile::put_in_place(const std::string& target_name) {
  auto fail = [this](std::error_code code) -> std::expected<void, std::error_code> {
    remove();
    return std::unexpected(code);
  };
  if (options_.flush) {
    if (::fsync(fd_.get()) != 0) return fail(base::last_error());
  } else {
    // Not flushed: the write-back starts now, while other files are fetched. It
    // is only a head start for the later flush, so a refusal changes nothing.
    (void)base::start_write_back(fd_.get());
  }
  if (auto closed = fd_.close(); !closed) return fail(closed.error());
  if (::renameat(folder_.get(), name_.c_str(), folder_.get(), target_name.c_str()) != 0) {
    return fail(base::last_error());
  }
  // The rename is durable only once the folder's entry is on disk too.
  const bool folder_flushed = !options_.flush || ::fsync(folder_.get()) == 0 || errno == EINVAL;
  const std::error_code code = folder_flushed ? std::error_code() : base::last_error();
  folder_.reset();
  if (code) return std::unexpected(code);
  return {};
}

void TemporaryFile::remove() {
  fd_.reset();
  if (folder_) ::unlinkat(folder_.get(), name_.c_str(), 0);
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
  return replace_file_at(folder->get(), target.filename().string(), content,
                         temporary_sibling(target, sibling_extension).filename().string(), options);
}

namespace {

// The file at the name, opened for writing, when it is a regular file of one
// name; none (errno set) otherwise.
base::UniqueFd open_own_file(int folder, const std::string& name) {
  base::UniqueFd fd(::openat(folder, name.c_str(),
                             O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return fd;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return base::UniqueFd();
  if (!S_ISREG(info.st_mode) || info.st_nlink > 1) {
    errno = ELOOP;
    return base::UniqueFd();
  }
  return fd;
}

}  // namespace

std::expected<void, CoreError> write_file_directly_at(int folder, const std::string& name,
                                                      std::string_view content) {
  base::UniqueFd fd = open_own_file(folder, name);
  if (!fd && (errno == ELOOP || errno == ENXIO || errno == EMLINK)) {
    // Something other than a file of its own: put a new file in its place.
    if (::unlinkat(folder, name.c_str(), 0) != 0) return std::unexpected(errno_error());
    fd = base::UniqueFd(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  }
  if (!fd) return std::unexpected(errno_error());
  if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(errno_error());
  if (auto written = base::write_all(fd.get(), content); !written) {
    return std::unexpected(CoreError::io(written.error()));
  }
  if (auto closed = fd.close(); !closed) return std::unexpected(CoreError::io(closed.error()));
  return {};
}

std::expected<void, CoreError> write_file_directly(const fs::path& target,
                                                   std::string_view content) {
  if (auto ok = create_parent_folders(target); !ok) return ok;
  auto folder = open_parent(target);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return write_file_directly_at(folder->get(), target.filename().string(), content);
}

std::expected<std::string, CoreError> read_whole_file(const fs::path& path, std::size_t max_size) {
  // Non-blocking, so that a pipe in the file's place is refused instead of waited on.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(errno_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(CoreError::io("not a regular file"));
  }
  if (static_cast<std::uint64_t>(info.st_size) > max_size) {
    return std::unexpected(CoreError::io(std::make_error_code(std::errc::file_too_large)));
  }
  // The size is checked again while reading: the file may grow in between.
  auto content = base::read_all(fd.get(), max_size);
  if (!content) return std::unexpected(CoreError::io(content.error()));
  return std::move(*content);
}

}  // namespace mh::files
