/*
 * Computes SHA-1 and SHA-256 digests of memory buffers, of files read in fixed chunks, and of
 * bytes fed piece by piece, always as lower-case hexadecimal. Buffer and file digests share one
 * cached algorithm lookup and one hex encoder. The file digest opens without blocking, refuses
 * anything but a regular file, and streams through a per-thread buffer into a context freed on
 * every exit. DigestStream owns its context through a void pointer, hands it over on move, and
 * resets it after each finish so it can be reused. All comparisons go through one case-insensitive
 * matcher.
 */
#include "files/hash.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "base/fd.hpp"
#include "files/safe_join.hpp"

namespace mh::files {
namespace {

// Fetched once: an implicit fetch per digest costs more than hashing a small file.
const EVP_MD* algorithm(DigestKind kind) {
  // Function-local statics are initialised once, in a thread-safe way, on the first call, so both
  // algorithms are fetched together then.
  static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // Any kind other than Sha256 falls to SHA-1.
  return kind == DigestKind::Sha256 ? sha256 : sha1;
}

std::string to_hex(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Each byte becomes two characters, high nibble first: 0xA3 gives "a3", so a 20-byte SHA-1 gives
  // 40 characters.
  std::string out(length * 2, '0');
  for (std::size_t k = 0; k < length; ++k) {
    out[2 * k] = kDigits[bytes[k] >> 4];
    out[2 * k + 1] = kDigits[bytes[k] & 0x0F];
  }
  return out;
}

std::string digest_of(DigestKind kind, std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // `length` receives the digest's real size (20 for SHA-1, 32 for SHA-256), and only that many
  // bytes are encoded.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, algorithm(kind), nullptr);
  return to_hex(digest.data(), length);
}

// Deleter for the unique_ptr below, so the context is freed on every early return.
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

CoreError errno_error() {
  return CoreError::io(base::last_error());
}

std::expected<FileDigest, CoreError> digest_of_file(DigestKind kind,
                                                    const std::filesystem::path& path) {
  // Non-blocking, so that a pipe in the file's place is refused instead of waited on.
  auto opened = base::open_path(path, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::unexpected(CoreError::io(opened.error()));
  const base::UniqueFd fd = std::move(*opened);
  auto info = base::info_of(fd.get());
  if (!info) return std::unexpected(CoreError::io(info.error()));
  // The kind is checked on the opened descriptor, not the path, so the file checked is the file
  // read.
  if (info->kind != base::FileKind::regular) {
    return std::unexpected(CoreError::io("not a regular file"));
  }
#if defined(__linux__)
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  // A failed allocation and a failed initialisation give the same error.
  if (!context || EVP_DigestInit_ex(context.get(), algorithm(kind), nullptr) != 1) {
    return std::unexpected(CoreError::io("digest unavailable"));
  }
  // One buffer per thread: the pack scan hashes thousands of small files.
  thread_local std::vector<char> buffer(kHashReadSize);
  std::uint64_t total = 0;
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error());
    // Zero is end of file: a 300000-byte file reads 262144, then 37856, then 0, so `total` is
    // 300000.
    if (n == 0) break;
    // The count is of bytes actually read, so it follows the file as hashed even if its size
    // changed after it was opened.
    total += static_cast<std::uint64_t>(n);
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return FileDigest{to_hex(digest.data(), length), total};
}

// Only A to Z change, whatever the locale, so bytes at or above 0x80 pass through as they are.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string sha1_hex(std::string_view bytes) {
  return digest_of(DigestKind::Sha1, bytes);
}

std::string sha256_hex(std::string_view bytes) {
  return digest_of(DigestKind::Sha256, bytes);
}

std::expected<std::string, CoreError> sha1_file(const std::filesystem::path& path) {
  auto digest = digest_of_file(DigestKind::Sha1, path);
  // The error is passed on unchanged; on success only the hex is kept and the byte count is
  // dropped.
  if (!digest) return std::unexpected(std::move(digest.error()));
  return std::move(digest->hex);
}

std::expected<std::string, CoreError> sha256_file(const std::filesystem::path& path) {
  auto digest = digest_of_file(DigestKind::Sha256, path);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return std::move(digest->hex);
}

std::expected<FileDigest, CoreError> digest_file(DigestKind kind,
                                                 const std::filesystem::path& path) {
  return digest_of_file(kind, path);
}

// The context is set up here, so update can be called straight away.
DigestStream::DigestStream(DigestKind kind) : kind_(kind), context_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), algorithm(kind_), nullptr);
}

DigestStream::~DigestStream() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

// The moved-from stream is left with a null context, which its destructor hands to
// EVP_MD_CTX_free, a no-op for null.
DigestStream::DigestStream(DigestStream&& other) noexcept
    : kind_(other.kind_), context_(std::exchange(other.context_, nullptr)) {}

DigestStream& DigestStream::operator=(DigestStream&& other) noexcept {
  // Without this guard a self-move would free the context and then keep the freed pointer.
  if (this != &other) {
    // The current context is freed before the other's is taken, so none is lost.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
    kind_ = other.kind_;
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

void DigestStream::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

std::string DigestStream::finish() {
  auto* context = static_cast<EVP_MD_CTX*>(context_);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest.data(), &length);
  // Re-initialising after the final step clears the state, so the next update starts a new digest.
  EVP_DigestInit_ex(context, algorithm(kind_), nullptr);
  return to_hex(digest.data(), length);
}

bool digests_match(std::string_view a, std::string_view b) {
  // Lengths are compared first: "ab12" and "ab123" fail here, while "AB12" and "ab12" match in the
  // loop.
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (ascii_lower(a[k]) != ascii_lower(b[k])) return false;
  }
  return true;
}

std::expected<void, DigestMismatch> verify_digest(const ExpectedDigest& expected,
                                                  std::string_view bytes) {
  std::string computed = digest_of(expected.kind, bytes);
  if (digests_match(expected.text, computed)) return {};
  // The computed digest is moved into the mismatch beside the expected text, for reporting.
  return std::unexpected(DigestMismatch{expected.text, std::move(computed)});
}

bool needs_download(const std::filesystem::path& folder, std::string_view name,
                    std::string_view expected_sha1) {
  // A name safe_join rejects is treated like a missing file, so it leads to a download, not an
  // error.
  const auto path = safe_join(folder, name);
  if (!path) return true;
  auto digest = sha1_file(*path);
  return !digest || !digests_match(*digest, expected_sha1);
}

}  // namespace mh::files
