#pragma once
// The launcher's one UTF-8 decoder and the few Unicode rules it needs on texts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mh {

struct DecodedCodePoint {
  char32_t cp;
  std::size_t length;  // bytes taken
};

// The well-formed UTF-8 sequence starting at text[at]: no overlong form, no
// encoded surrogate, nothing above U+10FFFF, no missing continuation byte.
// None for anything else, so an ill-formed byte never reads as a character.
std::optional<DecodedCodePoint> decode_utf8(std::string_view text, std::size_t at);

// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed part replaced by U+FFFD, one per maximal part
// that could begin a well-formed sequence (the usual lossy reading).
std::string replace_ill_formed_utf8(std::string_view text);

// Appends `cp` (a scalar value) encoded as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// The text without White_Space code points at either end. Bytes that are not
// well-formed UTF-8 count as non-space characters.
std::string_view trim_unicode_white_space(std::string_view text);

// The number of code points; each ill-formed byte counts as one.
std::size_t count_code_points(std::string_view text);

}  // namespace mh
