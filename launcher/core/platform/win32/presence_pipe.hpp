#pragma once
// The chat client's local pipes, \\.\pipe\discord-ipc-0 to 9: the transport of
// the presence frames on Windows.

#include <chrono>
#include <optional>
#include <string>

#include "platform/win32/pipe.hpp"

namespace mh::platform::win32 {

inline constexpr const wchar_t* kPresencePipePrefix = L"\\\\.\\pipe\\discord-ipc-";
inline constexpr int kPresencePipeCount = 10;

// Opens the first of `prefix` followed by 0 to 9 that opens, for reading and
// writing, each read and write then limited to `timeout`. A pipe whose every
// instance is busy counts as not open. None when none opens.
std::optional<PipeConnection> open_presence_pipe(std::chrono::milliseconds timeout,
                                                 const std::wstring& prefix = kPresencePipePrefix);

}  // namespace mh::platform::win32
