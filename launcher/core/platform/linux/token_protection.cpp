#include "platform/token_protection.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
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

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string system_error_text() {
  return std::strerror(errno);
}

std::optional<Key> read_key(const std::filesystem::path& file) {
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  Key key{};
  struct stat info {};
  const bool regular = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
                       info.st_size == static_cast<off_t>(kKeySize);
  if (!regular) return std::nullopt;
  if (!base::read_exact(fd.get(), reinterpret_cast<char*>(key.data()), kKeySize)) {
    return std::nullopt;
  }
  return key;
}

// Fills a fresh key file, private from the start, and flushes it to disk.
std::expected<void, std::error_code> write_key(base::UniqueFd fd, const Key& key) {
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(base::last_error());
  const std::string_view bytes(reinterpret_cast<const char*>(key.data()), kKeySize);
  if (auto written = base::write_all(fd.get(), bytes); !written) return written;
  if (::fsync(fd.get()) != 0) return std::unexpected(base::last_error());
  return fd.close();
}

// Creates the key file whole under a temporary name and links it into place, so
// a concurrent reader never sees a partial key; a key that is already there wins.
std::expected<Key, std::string> create_key(const std::filesystem::path& file) {
  Key key{};
  if (RAND_bytes(key.data(), kKeySize) != 1) return std::unexpected("random bytes unavailable");
  std::string temp = file.string() + ".XXXXXX";
  base::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(system_error_text());
  if (auto written = write_key(std::move(fd), key); !written) {
    ::unlink(temp.c_str());
    return std::unexpected(written.error().message());
  }
  const bool linked = ::link(temp.c_str(), file.c_str()) == 0;
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked) return key;
  if (link_errno == EEXIST) {
    if (auto existing = read_key(file)) return *existing;
    return std::unexpected("the token key file is unreadable");
  }
  errno = link_errno;
  return std::unexpected(system_error_text());
}

std::expected<Key, std::string> key_for_writing(const std::filesystem::path& folder) {
  const auto file = folder / kTokenKeyFileName;
  if (auto key = read_key(file)) return *key;
  return create_key(file);
}

std::string base64_encode(const std::vector<unsigned char>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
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
  if (!sealed || sealed->size() < kNonceSize + kTagSize) return std::nullopt;
  auto key = read_key(key_folder / kTokenKeyFileName);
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
