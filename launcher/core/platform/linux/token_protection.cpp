/*
 * Seals tokens with AES-256-GCM under a per-user key file and opens them again. protect_token gets
 * the key through key_for_writing, which reads the key file or creates it only when it does not
 * exist. unprotect_token only reads the key and never creates one. The stored form is the prefix
 * followed by the base64 of the 12-byte nonce, the ciphertext and the 16-byte tag. The key file's
 * checks are made on the opened descriptor, so they describe the same file that is then read.
 */
#include "platform/token_protection.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/fd.hpp"

namespace mh::platform {
namespace {

// A 32-byte AES-256 key, a 12-byte GCM nonce and a 16-byte GCM tag.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string system_error_text() {
  return std::strerror(errno);
}

// Why an existing key file is not used; `missing` when there is none at all.
struct KeyProblem {
  bool missing = false;
  std::string text;
};

// `missing` is false here, so the caller reports the problem and does not create a key over the
// existing file.
std::unexpected<KeyProblem> key_problem(const std::filesystem::path& file, std::string_view what) {
  return std::unexpected(
      KeyProblem{false, "the token key " + file.string() + " " + std::string(what)});
}

// The key in `file`, checked on the opened descriptor before it is used: a
// regular file (never reached through a link) of the right size, owned by this
// user, readable by nobody else. A wider mode is narrowed to 0600 first.
std::expected<Key, KeyProblem> read_key(const std::filesystem::path& file) {
  // O_NOFOLLOW makes a link in the last path component fail with ELOOP. O_NONBLOCK keeps the open
  // from hanging when a FIFO stands in the key's place.
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return std::unexpected(KeyProblem{true, "no token key"});
    if (errno == ELOOP) return key_problem(file, "is a link; it is not used");
    return key_problem(file, "cannot be opened: " + system_error_text());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return key_problem(file, "cannot be read: " + system_error_text());
  if (!S_ISREG(info.st_mode)) return key_problem(file, "is not a regular file; it is not used");
  if (info.st_uid != ::geteuid())
    return key_problem(file, "belongs to another user; it is not used");
  // Any mode bit beyond owner read and write triggers narrowing. For example, 0644 & ~0600 = 0044,
  // which is nonzero, so fchmod sets 0600; modes 0600 and 0400 leave 0 and are kept.
  if ((info.st_mode & 07777 & ~mode_t{0600}) != 0 && ::fchmod(fd.get(), 0600) != 0) {
    return key_problem(file,
                       "is readable by others and cannot be made private: " + system_error_text());
  }
  // Only exactly 32 bytes is accepted, as st_size reported it.
  if (info.st_size != static_cast<off_t>(kKeySize)) return key_problem(file, "has the wrong size");
  Key key{};
  if (auto read = base::read_exact(fd.get(), reinterpret_cast<char*>(key.data()), kKeySize);
      !read) {
    return key_problem(file, "cannot be read: " + read.error().message());
  }
  return key;
}

// Fills a fresh key file, private from the start, and flushes it to disk.
std::expected<void, std::error_code> write_key(base::UniqueFd fd, const Key& key) {
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(base::last_error());
  const std::string_view bytes(reinterpret_cast<const char*>(key.data()), kKeySize);
  // The write's own error code is passed up unchanged.
  if (auto written = base::write_all(fd.get(), bytes); !written) return written;
  if (::fsync(fd.get()) != 0) return std::unexpected(base::last_error());
  // The result of the close is returned, so a failing close also fails the write.
  return fd.close();
}

// Creates the key file whole under a temporary name and moves it into place, so
// a concurrent reader never sees a partial key; a key that is already there wins.
std::expected<Key, std::string> create_key(const std::filesystem::path& file) {
  Key key{};
  if (RAND_bytes(key.data(), kKeySize) != 1) return std::unexpected("random bytes unavailable");
  // mkostemp replaces the XXXXXX in place, so afterwards `temp` names the actual file used by the
  // rename and by both unlink calls.
  std::string temp = file.string() + ".XXXXXX";
  base::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(system_error_text());
  if (auto written = write_key(std::move(fd), key); !written) {
    ::unlink(temp.c_str());
    return std::unexpected(written.error().message());
  }
  // RENAME_NOREPLACE: a key that is already there wins, and the new one never
  // shows under two names.
  const bool placed =
      ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0;
  // errno is saved because the calls on either path may overwrite it.
  const int place_errno = errno;
  if (placed) {
    // The key's name is on disk only once its folder is flushed too.
    const std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : ".";
    // A folder that cannot be opened or flushed does not fail the call; the key is still returned.
    if (base::UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder) {
      ::fsync(folder.get());
    }
    return key;
  }
  ::unlink(temp.c_str());
  // Another process placed its key first; that key is read and used, so both processes end up with
  // the same key.
  if (place_errno == EEXIST) {
    auto existing = read_key(file);
    if (existing) return *existing;
    return std::unexpected(existing.error().text);
  }
  // errno is restored so that system_error_text reports the rename's failure.
  errno = place_errno;
  return std::unexpected(system_error_text());
}

std::expected<Key, std::string> key_for_writing(const std::filesystem::path& folder) {
  const auto file = folder / kTokenKeyFileName;
  auto key = read_key(file);
  if (key) return *key;
  // A key file that exists but fails a check is reported and never replaced; only a missing file
  // leads to creation.
  if (!key.error().missing) return std::unexpected(key.error().text);
  return create_key(file);
}

std::string base64_encode(const std::vector<unsigned char>& bytes) {
  // Base64 needs 4 characters per started group of 3 bytes. For example, a 44-byte sealed token
  // (12 + 16 + 16) takes 4 * 15 = 60 characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  // Input that is empty or not a multiple of 4 characters is refused before decoding.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  // EVP_DecodeBlock counts padding as output bytes, so these are taken off. For example, "QUI="
  // decodes to n = 3 with padding 1, which leaves 2 bytes.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

}  // namespace

bool is_protected_token(std::string_view stored) {
  return stored.starts_with(kProtectedTokenPrefix);
}

std::expected<std::string, std::string> protect_token(std::string_view token,
                                                      const std::filesystem::path& key_folder) {
  auto key = key_for_writing(key_folder);
  if (!key) return std::unexpected("token protection failed: " + key.error());
  // GCM adds no block padding, so the ciphertext is exactly as long as the token. The layout is
  // nonce, then ciphertext, then tag.
  std::vector<unsigned char> sealed(kNonceSize + token.size() + kTagSize);
  if (RAND_bytes(sealed.data(), kNonceSize) != 1) {
    return std::unexpected("token protection failed: random bytes unavailable");
  }
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  int final_length = 0;
  const bool ok =
      ctx &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), sealed.data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), sealed.data() + kNonceSize, &length,
                        reinterpret_cast<const unsigned char*>(token.data()),
                        static_cast<int>(token.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), sealed.data() + kNonceSize + length, &final_length) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          sealed.data() + kNonceSize + token.size()) == 1;
  if (!ok) return std::unexpected("token protection failed: cipher error");
  return std::string(kProtectedTokenPrefix) + base64_encode(sealed);
}

std::optional<std::string> unprotect_token(std::string_view stored,
                                           const std::filesystem::path& key_folder) {
  if (!is_protected_token(stored)) return std::nullopt;
  auto sealed = base64_decode(stored.substr(kProtectedTokenPrefix.size()));
  // Fewer than 28 bytes cannot hold a nonce and a tag.
  if (!sealed || sealed->size() < kNonceSize + kTagSize) return std::nullopt;
  // read_key, not key_for_writing: a missing key yields none and creates nothing.
  const auto key = read_key(key_folder / kTokenKeyFileName);
  if (!key) return std::nullopt;
  const std::size_t text_size = sealed->size() - kNonceSize - kTagSize;
  std::string token(text_size, '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  int final_length = 0;
  unsigned char* tag = sealed->data() + kNonceSize + text_size;
  const bool ok =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), sealed->data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(token.data()), &length,
                        sealed->data() + kNonceSize, static_cast<int>(text_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(token.data()) + length,
                          &final_length) == 1;
  if (!ok) return std::nullopt;
  return token;
}

}  // namespace mh::platform
