#pragma once
// Per-user protection of the site token kept in account.json. On Linux the token
// is sealed with AES-256-GCM under a random key kept beside the account file in a
// 0600 file; protected values carry the prefix "mhp1:".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mh::platform {

inline constexpr std::string_view kProtectedTokenPrefix = "mhp1:";
inline constexpr std::string_view kTokenKeyFileName = "token-key";

bool is_protected_token(std::string_view stored);

// Seals `token` under the key in `key_folder`, creating the key when there is none.
std::expected<std::string, std::string> protect_token(std::string_view token,
                                                      const std::filesystem::path& key_folder);

// Opens a protected value; none when the key is missing or the value was altered.
std::optional<std::string> unprotect_token(std::string_view stored,
                                           const std::filesystem::path& key_folder);

}  // namespace mh::platform
