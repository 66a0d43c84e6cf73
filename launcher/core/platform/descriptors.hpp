#pragma once
// Descriptors the process was started with.

namespace mh::platform {

// Marks every descriptor above the standard streams close-on-exec, so nothing
// the launcher inherited reaches a process it starts. Returns false when the
// system cannot do it.
bool mark_inherited_descriptors_close_on_exec();

}  // namespace mh::platform
