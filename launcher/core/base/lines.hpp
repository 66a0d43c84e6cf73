#pragma once
// Text split into lines, the bytes of each kept as they are.

#include <string_view>
#include <vector>

namespace mh::base {

// The lines of `text`: each ends at LF, a CR right before the LF is dropped, a
// final LF gives no empty last line and a last line without LF counts (a CR
// at its end kept). The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace mh::base
