/*
 * Trims the name of Unicode white space, then requires it to be non-empty, to hold 3 to 16 code
 * points, and to use only ASCII letters, digits and underscore; the first rule broken gives its
 * message, so a non-ASCII name fails at the last check.
 */
#include "store/player_name.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace mh {
namespace {

bool allowed_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::expected<void, std::string> check_player_name(std::string_view name) {
  const std::string_view trimmed = trim_unicode_white_space(name);
  if (trimmed.empty()) return std::unexpected("Oyuncu adı boş olamaz.");
  const std::size_t length = count_code_points(trimmed);
  if (length < 3) return std::unexpected("Oyuncu adı en az 3 karakter olmalı.");
  if (length > 16) return std::unexpected("Oyuncu adı en fazla 16 karakter olabilir.");
  if (!std::ranges::all_of(trimmed, allowed_character)) {
    return std::unexpected("Oyuncu adı yalnızca harf, rakam ve _ içerebilir.");
  }
  return {};
}

}  // namespace mh
