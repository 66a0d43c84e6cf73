#pragma once
// Descriptors the process was started with, and how many it may open.

#include <cstdint>
#include <expected>
#include <system_error>

namespace mh::platform {

// Marks every descriptor above the standard streams close-on-exec, so nothing
// the launcher inherited reaches a process it starts. Returns false when the
// system cannot do it.
bool mark_inherited_descriptors_close_on_exec();

// Raises the soft limit on open descriptors to the hard limit, so that many
// connections and files fit; the soft limit in force afterwards.
std::expected<std::uint64_t, std::error_code> raise_descriptor_limit();

}  // namespace mh::platform
