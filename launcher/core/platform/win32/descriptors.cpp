// Handles on Windows: a program the launcher starts inherits only the handles
// its start names (the standard streams), so nothing needs marking here.
#include "platform/descriptors.hpp"

#include <cstdio>

namespace mh::platform {

bool mark_inherited_descriptors_close_on_exec() {
  return true;
}

std::expected<std::uint64_t, std::error_code> raise_descriptor_limit() {
  // Kernel handles have no per-process soft limit; the C runtime's table of
  // open streams does, and is raised to its ceiling.
  constexpr int kRuntimeCeiling = 8192;
  if (::_setmaxstdio(kRuntimeCeiling) == -1) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return static_cast<std::uint64_t>(::_getmaxstdio());
}

}  // namespace mh::platform
