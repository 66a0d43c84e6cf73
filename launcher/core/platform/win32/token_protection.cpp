// The token sealed with the per-user data protection of Windows: only the same
// user on the same machine can open it, and an altered value does not open.
// No key file is kept; the key folder of the interface is not used here.
#include "platform/token_protection.hpp"

#include <windows.h>

#include <dpapi.h>
#include <wincrypt.h>

#include "platform/win32/text.hpp"

namespace mh::platform {
namespace {

// Bound into every sealed value: another program of the same user that calls
// the data protection on a copied value cannot open it without these bytes.
constexpr std::string_view kEntropy = "morvenhald-launcher account token";

DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Owns the buffer the data protection allocates for its output.
struct SystemBlob {
  DATA_BLOB blob{0, nullptr};
  SystemBlob() = default;
  SystemBlob(const SystemBlob&) = delete;
  SystemBlob& operator=(const SystemBlob&) = delete;
  ~SystemBlob() {
    if (blob.pbData != nullptr) {
      ::SecureZeroMemory(blob.pbData, blob.cbData);
      ::LocalFree(blob.pbData);
    }
  }
  std::string_view bytes() const {
    return {reinterpret_cast<const char*>(blob.pbData), blob.cbData};
  }
};

// The system's own base64, without line breaks.
std::string base64_encode(std::string_view bytes) {
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const auto size = static_cast<DWORD>(bytes.size());
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD length = 0;
  if (!::CryptBinaryToStringA(data, size, kFlags, nullptr, &length) || length == 0) return {};
  std::string text(length, '\0');
  if (!::CryptBinaryToStringA(data, size, kFlags, text.data(), &length)) return {};
  text.resize(length);  // the second call counts without the terminating NUL
  return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto size = static_cast<DWORD>(text.size());
  DWORD length = 0;
  if (!::CryptStringToBinaryA(text.data(), size, CRYPT_STRING_BASE64, nullptr, &length, nullptr,
                              nullptr)) {
    return std::nullopt;
  }
  std::string bytes(length, '\0');
  if (!::CryptStringToBinaryA(text.data(), size, CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(bytes.data()), &length, nullptr, nullptr)) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace

bool is_protected_token(std::string_view stored) {
  return stored.starts_with(kProtectedTokenPrefix);
}

std::expected<std::string, std::string> protect_token(std::string_view token,
                                                      const std::filesystem::path& /*key_folder*/) {
  DATA_BLOB input = blob_of(token);
  DATA_BLOB entropy = blob_of(kEntropy);
  SystemBlob sealed;
  if (!::CryptProtectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &sealed.blob)) {
    return std::unexpected("token protection failed: " + win32::error_text(::GetLastError()));
  }
  return std::string(kProtectedTokenPrefix) + base64_encode(sealed.bytes());
}

std::optional<std::string> unprotect_token(std::string_view stored,
                                           const std::filesystem::path& /*key_folder*/) {
  if (!is_protected_token(stored)) return std::nullopt;
  auto sealed_bytes = base64_decode(stored.substr(kProtectedTokenPrefix.size()));
  if (!sealed_bytes) return std::nullopt;
  DATA_BLOB input = blob_of(*sealed_bytes);
  DATA_BLOB entropy = blob_of(kEntropy);
  SystemBlob opened;
  if (!::CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &opened.blob)) {
    return std::nullopt;
  }
  return std::string(opened.bytes());
}

}  // namespace mh::platform
