#pragma once
// The few Unicode rules the launcher needs on UTF-8 texts.

#include <cstddef>
#include <string_view>

namespace mh {

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// The text without White_Space code points at either end. Bytes that are not
// well-formed UTF-8 count as non-space characters.
std::string_view trim_unicode_white_space(std::string_view text);

// The number of code points; each ill-formed byte counts as one.
std::size_t count_code_points(std::string_view text);

}  // namespace mh
