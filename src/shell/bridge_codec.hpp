#pragma once
// The texts both shells exchange with the page: the answer envelope, event
// frames, window-operation names and their permissions, percent-decoding and
// the content type of a local file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_context.hpp"
#include "platform/shell.hpp"

namespace mh::shell {

// A text as a JSON string literal; invalid UTF-8 is replaced, never thrown.
std::string json_string(std::string_view text);

// `{"ok":<value>}` or `{"error":"<text>"}`; an empty value counts as null.
std::string answer_envelope(const platform::CommandAnswer& answer);

// One server-sent event: `event: <name>`, one `data:` line per payload line and
// an empty line. Line breaks in the name are dropped so it stays one field.
std::string sse_frame(std::string_view event, std::string_view payload_json);

// The script that hands an event to the page. The payload travels as a string
// literal and is parsed in the page, so a payload can never become code.
std::string event_script(std::string_view event, std::string_view payload_json);

// The operation a page name stands for ("minimize", "start_dragging", ...).
std::optional<platform::WindowOp> window_op_from_name(std::string_view name);

// Whether the page may ask for the operation `op_name`: the page's rights must
// grant it and the shell must know it. The error is the text the page receives.
std::expected<platform::WindowOp, std::string> page_window_op(const app::PageRights& rights,
                                                              std::string_view op_name);

// Decodes %XX escapes; a malformed escape or a NUL byte gives nothing.
std::optional<std::string> percent_decode(std::string_view text);

// The Content-Type a local file is served with, by its extension.
std::string_view mime_for_path(const std::filesystem::path& path);

}  // namespace mh::shell
