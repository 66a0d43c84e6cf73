#pragma once
// Putting a file in place through a temporary sibling, and the few whole-file
// reads and writes built on the same care: nothing planted at a name (a link, a
// pipe, a second name of another file) is ever followed or written through.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace mh::files {

namespace fs = std::filesystem;

// The name every temporary sibling of `target` starts with: the last extension
// replaced by `extension` (settings.json gives settings.json-part). Each
// replacement adds a unique suffix of its own (settings.json-part.0f3a…).
fs::path temporary_sibling(const fs::path& target, std::string_view extension);

// True when `name` is `prefix` followed by a suffix a replacement adds, or by
// the shorter suffix earlier versions added, or by nothing.
bool is_temporary_name(std::string_view name, std::string_view prefix);

// Creates the folder `file` goes in, and its missing parents.
std::expected<void, CoreError> create_parent_folders(const fs::path& file);

struct ReplaceOptions {
  // Set: the new file gets exactly these permissions (the umask not applied).
  fs::perms mode = fs::perms::unknown;
  // Otherwise the file is created with these, less the umask.
  mode_t create_mode = 0666;
  // True: the file is flushed before the rename and the folder after it. False:
  // its write-back is only started, for callers that flush the file system once
  // after many files.
  bool flush = true;
};

// A new file under a unique name beside a target in an open folder, being
// written. It is either put in place over the target or removed; dropping it
// removes it.
class TemporaryFile {
 public:
  // Creates prefix.{suffix} in `folder` (the folder descriptor is duplicated),
  // exclusively and never through a link.
  static std::expected<TemporaryFile, std::error_code> create(int folder, const std::string& prefix,
                                                              ReplaceOptions options = {});

  TemporaryFile() = default;
  TemporaryFile(TemporaryFile&&) noexcept = default;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { remove(); }

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  explicit operator bool() const { return static_cast<bool>(folder_); }

  // Closes the file (flushed or not, as the options say) and renames it over
  // `target_name` in the same folder in one step. renameat() replaces a file or
  // a link and never follows one; a folder at the name makes it fail. On
  // failure the temporary file is removed.
  std::expected<void, std::error_code> put_in_place(const std::string& target_name);

  // Removes the temporary file, if it is still there.
  void remove();

 private:
  base::UniqueFd folder_;
  base::UniqueFd fd_;
  std::string name_;
  ReplaceOptions options_;
};

// Replaces the file `target_name` of the open folder `folder` with `content`
// through a temporary sibling named `prefix` plus a unique suffix. The target
// always holds either the old or the new content. Replacements through the same
// sibling are serialised within the process; siblings a dead writer left behind
// are removed once the replacement is in place.
std::expected<void, CoreError> replace_file_at(int folder, const std::string& target_name,
                                               std::string_view content, const std::string& prefix,
                                               ReplaceOptions options = {});

// The same at a path, its missing parent folders created first; the prefix is
// temporary_sibling(target, sibling_extension).
std::expected<void, CoreError> replace_file(const fs::path& target, std::string_view content,
                                            std::string_view sibling_extension,
                                            ReplaceOptions options = {});

// Writes `content` directly over the file `name` of the open folder `folder`
// (no temporary sibling), never through what is planted at the name: a link, a
// pipe or a second name of another file is removed and a new file created in
// its place. A folder at the name is an error.
std::expected<void, CoreError> write_file_directly_at(int folder, const std::string& name,
                                                      std::string_view content);
// The same at a path, its missing parent folders created first.
std::expected<void, CoreError> write_file_directly(const fs::path& target,
                                                   std::string_view content);

// Reads a whole regular file of at most `max_size` bytes; anything else in its
// place (a folder, a pipe) is an error.
inline constexpr std::size_t kMaxRecordFileSize = std::size_t{16} << 20;
std::expected<std::string, CoreError> read_whole_file(const fs::path& path,
                                                      std::size_t max_size = kMaxRecordFileSize);

}  // namespace mh::files
