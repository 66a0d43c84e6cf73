/*
 * Creates the private file on Windows. A security descriptor grants the current user alone, a
 * random name is tried up to 16 times with CREATE_NEW, and the winning handle becomes a C runtime
 * descriptor.
 */
#include <io.h>
#include <openssl/rand.h>
#include <windows.h>

#include <array>
#include <string>

#include "game/private_file.hpp"
#include "platform/win32/user.hpp"

namespace mh::game {

std::expected<std::pair<base::UniqueFd, std::filesystem::path>, std::error_code>
create_private_file(const std::filesystem::path& folder, std::string_view prefix,
                    std::string_view suffix) {
  auto security = platform::win32::UserOnlySecurity::make();
  if (!security) return std::unexpected(std::make_error_code(std::errc::permission_denied));
  // Each attempt draws 8 random bytes, written as 16 lowercase hex digits. Only a name clash
  // retries, and 16 clashes in a row end in file_exists.
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::array<unsigned char, 8> bytes{};
    if (::RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
      return std::unexpected(std::make_error_code(std::errc::io_error));
    }
    std::string unique;
    for (unsigned char byte : bytes) {
      unique.push_back("0123456789abcdef"[byte >> 4]);
      unique.push_back("0123456789abcdef"[byte & 0xF]);
    }
    const std::filesystem::path path =
        folder / base::utf8_path(std::string(prefix) + unique + std::string(suffix));
    // CREATE_NEW fails on anything at the name, a link included. The game
    // reads the file while it is open here no longer; deleting is shared so
    // that the launcher's own clean-up can remove it.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      security->get(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      // Both codes mean the name is taken, so a fresh random name is tried; any other failure ends
      // the call as io_error.
      if (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        continue;
      }
      return std::unexpected(std::make_error_code(std::errc::io_error));
    }
    // On success the descriptor owns the handle, so the handle is closed here only when the
    // conversion fails.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      ::CloseHandle(handle);
      return std::unexpected(std::make_error_code(std::errc::too_many_files_open));
    }
    return std::pair{base::UniqueFd(fd), path};
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace mh::game
