// Replacement of a file through a temporary sibling.

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "base/fd.hpp"
#include "store/store.hpp"

namespace mh {
namespace {

constexpr std::string_view kSuffixAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;
constexpr int kNameAttempts = 16;

CoreError errno_error() {
  return CoreError::io(base::last_error());
}

// One lock per sibling name, kept for the life of the process (there are a few
// record files). Never destroyed, so a writer still running at exit finds it.
std::mutex& writer_lock(const fs::path& sibling) {
  static auto* const table_lock = new std::mutex;
  static auto* const table = new std::map<std::string, std::unique_ptr<std::mutex>>;
  std::error_code ec;
  fs::path key = fs::absolute(sibling, ec);
  if (ec) key = sibling;
  std::lock_guard guard(*table_lock);
  auto& slot = (*table)[key.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::string random_suffix() {
  std::array<unsigned char, kSuffixLength> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    // Without the kernel's randomness a counter mixed with the pid still differs
    // per attempt; the exclusive create keeps it safe either way.
    static std::atomic<unsigned> counter{0};
    unsigned value = (static_cast<unsigned>(::getpid()) << 8) ^ counter.fetch_add(7919);
    for (auto& byte : bytes) {
      byte = static_cast<unsigned char>(value);
      value = value * 1103515245u + 12345u;
    }
  }
  std::string suffix;
  for (unsigned char byte : bytes) suffix.push_back(kSuffixAlphabet[byte % kSuffixAlphabet.size()]);
  return suffix;
}

bool is_suffix(std::string_view text) {
  return text.size() == kSuffixLength &&
         text.find_first_not_of(kSuffixAlphabet) == std::string_view::npos;
}

// A sibling a replacement may have left: the bare sibling name (the form older
// versions wrote) or the sibling name with a unique suffix.
bool is_left_over(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  return rest.empty() || (rest.front() == '.' && is_suffix(rest.substr(1)));
}

struct Temporary {
  base::UniqueFd fd;
  std::string name;
};

// A new file below `folder` under a name no one else holds. O_EXCL makes the
// create fail on anything already there, a link included, so nothing planted at
// the name is ever followed or reused.
std::expected<Temporary, CoreError> create_temporary(int folder, const std::string& prefix,
                                                     mode_t mode) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = prefix + "." + random_suffix();
    base::UniqueFd fd(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) return Temporary{std::move(fd), std::move(name)};
    if (errno != EEXIST) return std::unexpected(errno_error());
  }
  return std::unexpected(CoreError::io(std::make_error_code(std::errc::file_exists)));
}

std::expected<void, CoreError> fill(Temporary& file, std::string_view content, bool restricted,
                                    mode_t mode) {
  // The create mode passed the umask; a restricted file gets exactly its mode.
  if (restricted && ::fchmod(file.fd.get(), mode) != 0) return std::unexpected(errno_error());
  if (auto written = base::write_all(file.fd.get(), content); !written) {
    return std::unexpected(CoreError::io(written.error()));
  }
  if (::fsync(file.fd.get()) != 0) return std::unexpected(errno_error());
  if (auto closed = file.fd.close(); !closed) return std::unexpected(CoreError::io(closed.error()));
  return {};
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
    if (name != target && is_left_over(name, prefix)) ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace

fs::path temporary_sibling(const fs::path& target, std::string_view extension) {
  fs::path sibling = target;
  sibling.replace_extension(extension);
  return sibling;
}

std::expected<void, CoreError> create_parent_folders(const fs::path& file) {
  const fs::path parent = file.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(CoreError::io(ec));
  return {};
}

std::expected<void, CoreError> replace_file(const fs::path& target, std::string_view content,
                                            std::string_view sibling_extension, fs::perms mode) {
  if (auto ok = create_parent_folders(target); !ok) return ok;
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const base::UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(errno_error());
  const std::string target_name = target.filename().string();
  const std::string prefix = temporary_sibling(target, sibling_extension).filename().string();
  const bool restricted = mode != fs::perms::unknown;
  const auto create_mode = restricted ? static_cast<mode_t>(mode) : mode_t{0666};

  std::lock_guard serialised(writer_lock(parent / prefix));
  auto temporary = create_temporary(folder.get(), prefix, create_mode);
  if (!temporary) return std::unexpected(temporary.error());
  auto filled = fill(*temporary, content, restricted, create_mode);
  if (filled &&
      ::renameat(folder.get(), temporary->name.c_str(), folder.get(), target_name.c_str()) != 0) {
    filled = std::unexpected(errno_error());
  }
  if (!filled) {
    ::unlinkat(folder.get(), temporary->name.c_str(), 0);
    return filled;
  }
  // The rename is durable only once the folder's entry is on disk too.
  if (::fsync(folder.get()) != 0 && errno != EINVAL) return std::unexpected(errno_error());
  remove_left_overs(folder.get(), prefix, target_name);
  return {};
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
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const base::UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(errno_error());
  return write_file_directly_at(folder.get(), target.filename().string(), content);
}

}  // namespace mh
