#include "files/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>  // the Unix modes of zip entries
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "files/safe_join.hpp"
#include "files/tree.hpp"

namespace mh::files {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunk = 262144;

struct ArchiveClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveClose>;

struct EntryClose {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryClose>;

// Which extraction is running: they differ in the top folder and in the message.
struct Flavour {
  bool strip_top_folder;
  std::string_view unsafe_message;
};

constexpr Flavour kRuntime{true, "JRE arşivinde güvenli olmayan yol: "};
constexpr Flavour kPack{false, "arşivde güvenli olmayan yol: "};

// One file to write, checked before anything is.
struct Planned {
  zip_uint64_t index = 0;
  std::vector<std::string> folders;  // below the target, after the top folder was removed
  std::string leaf;
  std::uint64_t size = 0;
  mode_t mode = 0644;
};

CoreError archive_error(const char* text) {
  return CoreError::archive(text);
}

CoreError zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  CoreError out = CoreError::archive(zip_error_strerror(&error));
  zip_error_fini(&error);
  return out;
}

std::expected<Archive, CoreError> open_archive(const fs::path& path) {
  auto opened = base::open_path(path, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::unexpected(CoreError::io(opened.error()));
  base::UniqueFd fd = std::move(*opened);
  auto info = base::info_of(fd.get());
  if (!info) return std::unexpected(CoreError::io(info.error()));
  if (info->kind != base::FileKind::regular) {
    return std::unexpected(CoreError::io("not a regular file"));
  }
  int code = 0;
  Archive archive(zip_fdopen(fd.get(), ZIP_CHECKCONS, &code));
  if (!archive) return std::unexpected(zip_error_text(code));
  fd.release();  // the archive owns it now
  return archive;
}

std::string slashed(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool has_control_character(std::string_view name) {
  return std::ranges::any_of(name, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool is_folder_name(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// The prefix every entry shares ("top/"), or none. The top must be a name of its
// own: an empty, "." or ".." top (rooted or climbing names) is no top folder.
std::optional<std::string> common_top_folder(zip_t* archive, zip_int64_t count) {
  std::optional<std::string> top;
  for (zip_int64_t k = 0; k < count; ++k) {
    const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(k), 0);
    if (raw == nullptr) return std::nullopt;
    const std::string name = slashed(raw);
    const auto slash = name.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string first = name.substr(0, slash);
    if (top && *top != first) return std::nullopt;
    top = first;
  }
  if (!top) return std::nullopt;
  auto components = safe_components(*top);
  if (!components || components->size() != 1 || components->front() != *top) return std::nullopt;
  return *top + "/";
}

// Unix file type and permissions of an entry, when the archive recorded them.
std::optional<mode_t> unix_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
    return std::nullopt;
  }
  if (system != ZIP_OPSYS_UNIX) return std::nullopt;
  return static_cast<mode_t>(attributes >> 16);
}

// Checks every entry and lists the files to write.
std::expected<std::vector<Planned>, CoreError> plan(zip_t* archive, const Flavour& flavour,
                                                    const ExtractLimits& limits) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return std::unexpected(archive_error(zip_strerror(archive)));
  if (static_cast<std::uint64_t>(count) > limits.max_entries) {
    return std::unexpected(CoreError::archive("too many entries (" + std::to_string(count) +
                                              ", at most " + std::to_string(limits.max_entries) +
                                              ")"));
  }
  const std::optional<std::string> prefix =
      flavour.strip_top_folder ? common_top_folder(archive, count) : std::nullopt;

  std::vector<Planned> files;
  std::uint64_t total = 0;
  for (zip_int64_t k = 0; k < count; ++k) {
    const auto index = static_cast<zip_uint64_t>(k);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0 ||
        (stat.valid & ZIP_STAT_SIZE) == 0) {
      return std::unexpected(archive_error(zip_strerror(archive)));
    }
    const std::string_view raw(stat.name);
    // The name as stored: a legacy code page would turn control bytes into symbols.
    const char* stored = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (stored == nullptr) return std::unexpected(archive_error(zip_strerror(archive)));
    const std::optional<mode_t> mode = unix_mode(archive, index);
    const mode_t type = mode ? (*mode & S_IFMT) : 0;
    if (is_folder_name(raw) || type == S_IFDIR) continue;

    const std::string name = slashed(raw);
    std::string_view relative = name;
    if (prefix && relative.starts_with(*prefix)) relative.remove_prefix(prefix->size());
    if (relative.empty()) continue;
    const auto components = safe_components(relative);
    // Links, devices and pipes are never written; they count as unsafe names.
    if (!components || has_control_character(stored) || (type != 0 && type != S_IFREG)) {
      const std::string shown = has_control_character(stored) ? slashed(stored) : name;
      return std::unexpected(CoreError::message(std::string(flavour.unsafe_message) + shown));
    }
    // Refused before anything is written rather than half-way through.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
      return std::unexpected(CoreError::archive("encrypted entry: " + name));
    }
    if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0 &&
        zip_compression_method_supported(stat.comp_method, 0) == 0) {
      return std::unexpected(CoreError::archive("unsupported compression method: " + name));
    }
    if (stat.size > limits.max_total_bytes - total) {
      return std::unexpected(CoreError::archive("uncompressed size exceeds " +
                                                std::to_string(limits.max_total_bytes) + " bytes"));
    }
    total += stat.size;
    // Owner read and write always, so the launcher can replace its own files.
    const mode_t permissions = mode && (*mode & 0777) != 0 ? ((*mode & 0755) | 0600) : 0644;
    files.push_back({index, std::vector<std::string>(components->begin(), components->end() - 1),
                     std::string(components->back()), stat.size, permissions});
  }
  return files;
}

// Streams one entry into `fd`, stopping at its declared size.
std::expected<void, CoreError> copy_entry(zip_file_t* entry, int fd, std::uint64_t declared) {
  thread_local std::vector<char> buffer(kChunk);
  std::uint64_t written = 0;
  while (true) {
    const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(CoreError::io(zip_file_strerror(entry)));
    if (n == 0) return {};
    written += static_cast<std::uint64_t>(n);
    if (written > declared) {
      return std::unexpected(CoreError::archive("entry larger than its recorded size"));
    }
    auto ok = base::write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (!ok) return std::unexpected(CoreError::io(ok.error()));
  }
}

// The file kind of an error while writing `path`, which it names, as the
// downloads do; other kinds are passed on as they are.
CoreError naming(const fs::path& path, CoreError error) {
  if (error.kind == CoreErrorKind::Io) error.detail = base::utf8_text(path) + ": " + error.detail;
  return error;
}

// Writes one planned file below `target_fd` (the folder `target`). A failed
// entry leaves no partial file; a file error names the file or folder.
std::expected<void, CoreError> write_entry(zip_t* archive, const fs::path& target, int target_fd,
                                           const Planned& file) {
  Entry entry(zip_fopen_index(archive, file.index, 0));
  if (!entry) return std::unexpected(archive_error(zip_strerror(archive)));
  fs::path destination = target;
  for (const std::string& folder : file.folders) destination /= folder;
  const std::vector<std::string_view> folders(file.folders.begin(), file.folders.end());
  auto chain = open_folders_below(target_fd, folders, true);
  if (!chain) return std::unexpected(folder_error(destination, chain.error()));
  destination /= file.leaf;
  const int folder = chain->empty() ? target_fd : chain->back().get();
  const fs::path leaf = base::utf8_path(file.leaf);
  auto opened = base::open_beneath(folder, leaf, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!opened) return std::unexpected(naming(destination, CoreError::io(opened.error())));
  base::UniqueFd fd = std::move(*opened);
  auto result = copy_entry(entry.get(), fd.get(), file.size);
  if (result) {
    if (auto set = base::set_mode(fd.get(), file.mode); !set) {
      result = std::unexpected(CoreError::io(set.error()));
    }
  }
  // Unpacked files are not flushed one by one, as downloads are not: each one's
  // write-back starts once it is whole, while the next is unpacked, and the
  // session flushes the file system once before it records the install.
  if (result) (void)base::start_write_back(fd.get());
  if (result) {
    if (auto closed = fd.close(); !closed) result = std::unexpected(CoreError::io(closed.error()));
  }
  if (result && zip_fclose(entry.release()) != 0) {
    result = std::unexpected(CoreError::io("entry checksum or length does not match"));
  }
  if (!result) {
    (void)base::remove_beneath(folder, leaf);
    return std::unexpected(naming(destination, std::move(result.error())));
  }
  return result;
}

// A link in the target's place is refused, never replaced or written through.
std::expected<void, CoreError> refuse_link_at(const fs::path& target) {
  return refuse_links_below(target.parent_path(), target);
}

std::expected<void, CoreError> recreate_folder(const fs::path& folder) {
  if (auto plain = refuse_link_at(folder); !plain) return plain;
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(CoreError::io(base::utf8_text(folder) + ": " + ec.message()));
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(CoreError::io(base::utf8_text(folder) + ": " + ec.message()));
  return {};
}

std::expected<std::uint64_t, CoreError> write_all_entries(zip_t* archive, const fs::path& target,
                                                          const std::vector<Planned>& files) {
  auto target_fd = open_folder(target);
  if (!target_fd) return std::unexpected(folder_error(target, target_fd.error()));
  std::uint64_t count = 0;
  for (const Planned& file : files) {
    if (auto ok = write_entry(archive, target, target_fd->get(), file); !ok) {
      return std::unexpected(ok.error());
    }
    ++count;
  }
  return count;
}

fs::path sibling(const fs::path& target, std::string_view suffix) {
  fs::path out = target;
  out += suffix;
  return out;
}

// Puts the finished `staging` folder in the place of `target`.
std::expected<void, CoreError> swap_in(const fs::path& staging, const fs::path& target) {
  std::error_code ec;
  const bool had_target = fs::symlink_status(target, ec).type() != fs::file_type::not_found;
  if (!had_target) {
    fs::rename(staging, target, ec);
    if (ec) return std::unexpected(CoreError::io(base::utf8_text(target) + ": " + ec.message()));
    return {};
  }
#if defined(__linux__)
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    fs::remove_all(staging, ec);  // now the old runtime; a leftover costs only space
    return {};
  }
#endif
  // Without an atomic exchange (Windows, some file systems): move the old one aside first.
  const fs::path old = sibling(target, "-old");
  fs::remove_all(old, ec);
  fs::rename(target, old, ec);
  if (ec) return std::unexpected(CoreError::io(base::utf8_text(target) + ": " + ec.message()));
  fs::rename(staging, target, ec);
  if (ec) {
    const std::error_code error = ec;
    fs::rename(old, target, ec);
    return std::unexpected(CoreError::io(base::utf8_text(target) + ": " + error.message()));
  }
  fs::remove_all(old, ec);
  return {};
}

}  // namespace

std::expected<std::uint64_t, CoreError> extract_java_runtime(const fs::path& archive_path,
                                                             const fs::path& given_target,
                                                             const StagedCheck& check,
                                                             const ExtractLimits& limits) {
  // "runtime/" names the folder itself, so its sibling is "runtime-part".
  const fs::path target = given_target.has_filename() ? given_target : given_target.parent_path();
  auto archive = open_archive(archive_path);
  if (!archive) return std::unexpected(archive.error());
  auto files = plan(archive->get(), kRuntime, limits);
  if (!files) return std::unexpected(files.error());

  if (auto plain = refuse_link_at(target); !plain) return std::unexpected(plain.error());
  const fs::path staging = sibling(target, "-part");
  if (auto ok = recreate_folder(staging); !ok) return std::unexpected(ok.error());
  auto count = write_all_entries(archive->get(), staging, *files);
  if (count && check) {
    if (auto accepted = check(staging); !accepted) count = std::unexpected(accepted.error());
  }
  if (count) {
    if (auto swapped = swap_in(staging, target); !swapped) count = std::unexpected(swapped.error());
  }
  if (!count) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  }
  return count;
}

std::expected<std::uint64_t, CoreError> extract_zip(const fs::path& archive_path,
                                                    const fs::path& target,
                                                    const ExtractLimits& limits) {
  auto archive = open_archive(archive_path);
  if (!archive) return std::unexpected(archive.error());
  auto files = plan(archive->get(), kPack, limits);
  if (!files) return std::unexpected(files.error());
  if (auto ok = recreate_folder(target); !ok) return std::unexpected(ok.error());
  return write_all_entries(archive->get(), target, *files);
}

}  // namespace mh::files
