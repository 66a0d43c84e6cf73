/*
 * Encodes what the shell sends the page and checks and decodes what the page sends the shell.
 * Command answers become {"ok":...} or {"error":...} envelopes. Events become either
 * server-sent-event frames or a script calling window.__mhEvent. A window operation named by the
 * page is checked against its rights before it is mapped to a WindowOp. Request paths are
 * percent-decoded and given a content type from their extension.
 */
#include "shell/bridge_codec.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/fd.hpp"

namespace mh::shell {

std::string json_string(std::string_view text) {
  // The replace handler makes dump() total: no exception on invalid UTF-8.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string answer_envelope(const platform::CommandAnswer& answer) {
  if (!answer) return "{\"error\":" + json_string(answer.error()) + "}";
  // An empty answer is sent as null; a non-empty answer is inserted as JSON that is already
  // encoded, not quoted again.
  return "{\"ok\":" + (answer->empty() ? std::string("null") : *answer) + "}";
}

std::string sse_frame(std::string_view event, std::string_view payload_json) {
  std::string name(event);
  // A line break in the name would end the event line early and start a field of its own, so any
  // CR or LF is removed.
  std::erase_if(name, [](char c) { return c == '\r' || c == '\n'; });
  std::string frame = "event: " + name + "\n";
  std::string_view rest = payload_json.empty() ? std::string_view("null") : payload_json;
  // Each payload line becomes its own data: line; "[1,\n2]" gives "data: [1," and then "data: 2]".
  while (true) {
    const std::size_t end = rest.find_first_of("\r\n");
    frame += "data: ";
    frame += rest.substr(0, end);
    frame += '\n';
    if (end == std::string_view::npos) break;
    // A CRLF pair counts as one break, so it does not produce an empty data line between its two
    // characters.
    const std::size_t skip = rest.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    rest.remove_prefix(end + skip);
  }
  // The blank line ends the event.
  frame += '\n';
  return frame;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  const std::string payload = payload_json.empty() ? "null" : std::string(payload_json);
  // Both values reach the page as JSON string literals and the payload is parsed there, so none of
  // their text runs as script. The call does nothing when the page has not defined the handler.
  return "window.__mhEvent && window.__mhEvent(" + json_string(event) + ", JSON.parse(" +
         json_string(payload) + "));";
}

namespace {

// Only these operations can be mapped; a name that the rights allow but that is absent here is
// refused as not supported.
constexpr std::array kWindowOps = {
    platform::WindowOp::Show,          platform::WindowOp::Unminimize, platform::WindowOp::SetFocus,
    platform::WindowOp::Hide,          platform::WindowOp::Minimize,   platform::WindowOp::Close,
    platform::WindowOp::StartDragging,
};

}  // namespace

std::optional<platform::WindowOp> window_op_from_name(std::string_view name) {
  for (platform::WindowOp op : kWindowOps) {
    if (platform::window_op_name(op) == name) return op;
  }
  return std::nullopt;
}

std::expected<platform::WindowOp, std::string> page_window_op(const app::PageRights& rights,
                                                              std::string_view op_name) {
  // Rights are checked before the name is mapped, so any ungranted name is reported as not
  // allowed, whether or not it is known.
  if (!rights.allows_window_operation(op_name)) {
    return std::unexpected("window." + std::string(op_name) +
                           " not allowed: the page may not ask it of the window " +
                           std::string(rights.window_label));
  }
  auto op = window_op_from_name(op_name);
  if (!op) return std::unexpected("window." + std::string(op_name) + " is not supported");
  return *op;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A '%' needs two characters after it, so "%4" at the end is rejected rather than cut short.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // For example, "%2F" gives 2*16+15 = 47, which is '/'.
      c = static_cast<char>(high * 16 + low);
      // Decoding is a single pass: "%2541" yields "%41", not "A".
      i += 2;
    }
    // A NUL, whether literal or decoded from "%00", rejects the whole text, so decoded output
    // never contains one.
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

std::string_view mime_for_path(const std::filesystem::path& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".bmp", "image/bmp"},
      {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".log", "text/plain; charset=utf-8"},
      {".json", "application/json"},
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css"},
      {".js", "text/javascript"},
  }};
  // The extension is compared lower-cased, so "A.PNG" maps like "a.png"; an unknown or missing
  // extension gets application/octet-stream.
  std::string extension = base::utf8_text(path.extension());
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [suffix, type] : kTypes) {
    if (suffix == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace mh::shell
