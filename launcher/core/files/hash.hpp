#pragma once
// SHA-1 and SHA-256 digests of files and buffers as lower-case hexadecimal text,
// and the one rule by which a digest is compared with an expected one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace mh::files {

enum class DigestKind { Sha1, Sha256 };

// What a download or a file is expected to hash to.
struct ExpectedDigest {
  DigestKind kind = DigestKind::Sha1;
  std::string text;
};

struct DigestMismatch {
  std::string expected;
  std::string computed;
  bool operator==(const DigestMismatch&) const = default;
};

// Files are read this many bytes at a time, so a large one is never held whole.
inline constexpr std::size_t kHashReadSize = 262144;

std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// The digest of a regular file (links are followed); anything else in its place,
// a missing file or a failed read is the I/O error.
std::expected<std::string, CoreError> sha1_file(const std::filesystem::path& path);
std::expected<std::string, CoreError> sha256_file(const std::filesystem::path& path);

// Same length and equal byte for byte once ASCII letters are lower-cased;
// nothing is trimmed or stripped.
bool digests_match(std::string_view a, std::string_view b);

// SHA-256 for a Sha256 expectation, SHA-1 otherwise.
std::expected<void, DigestMismatch> verify_digest(const ExpectedDigest& expected,
                                                  std::string_view bytes);

// A digest fed piece by piece, for bytes that arrive over time.
class DigestStream {
 public:
  explicit DigestStream(DigestKind kind);
  ~DigestStream();
  DigestStream(DigestStream&& other) noexcept;
  DigestStream& operator=(DigestStream&& other) noexcept;
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;

  void update(std::string_view bytes);
  // The hexadecimal digest of everything given; the stream starts over.
  std::string finish();

 private:
  DigestKind kind_;
  void* context_;  // EVP_MD_CTX
};

struct FileDigest {
  std::string hex;
  std::uint64_t length = 0;
};

// The digest of a regular file with the number of bytes read.
std::expected<FileDigest, CoreError> digest_file(DigestKind kind,
                                                 const std::filesystem::path& path);

// True when folder/name cannot be hashed (missing, unreadable, a name that would
// leave the folder) or does not hash to `expected_sha1`.
bool needs_download(const std::filesystem::path& folder, std::string_view name,
                    std::string_view expected_sha1);

}  // namespace mh::files
