#include "base/unicode.hpp"

namespace mh {
namespace {

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

// What a lead byte asks of its sequence: its length and the second byte's range.
struct LeadByte {
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

// The second byte's range is narrower after some leads: that is what rules out
// overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4). None
// for a byte that cannot lead (a continuation byte, C0, C1, F5 and above).
std::optional<LeadByte> lead_byte(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return LeadByte{2};
  if (lead == 0xE0) return LeadByte{3, 0xA0};
  if (lead == 0xED) return LeadByte{3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return LeadByte{3};
  if (lead == 0xF0) return LeadByte{4, 0x90};
  if (lead == 0xF4) return LeadByte{4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return LeadByte{4};
  return std::nullopt;
}

// The start of the well-formed sequence that ends exactly at `end`, or none.
std::optional<std::size_t> start_of_last(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const std::size_t start = end - length;
    if (auto decoded = decode_utf8(text, start); decoded && decoded->length == length) {
      return start;
    }
  }
  return std::nullopt;
}

// The bytes at text[at] that begin a well-formed sequence without completing it
// (at least one: a byte that cannot begin one is a part of its own).
std::size_t ill_formed_part(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::optional<LeadByte> form = lead_byte(lead);
  if (!form) return 1;
  std::size_t taken = 1;
  while (taken < form->length && at + taken < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + taken]);
    if (taken == 1 ? !is_continuation(next, form->low, form->high) : !is_continuation(next)) break;
    ++taken;
  }
  return taken;
}

}  // namespace

std::string replace_ill_formed_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (auto decoded = decode_utf8(text, at)) {
      out.append(text.substr(at, decoded->length));
      at += decoded->length;
    } else {
      out.append("\xEF\xBF\xBD");
      at += ill_formed_part(text, at);
    }
  }
  return out;
}

std::optional<DecodedCodePoint> decode_utf8(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return DecodedCodePoint{lead, 1};
  const std::optional<LeadByte> form = lead_byte(lead);
  if (!form) return std::nullopt;
  const std::size_t length = form->length;
  if (text.size() - at < length || !is_continuation(byte(1), form->low, form->high)) {
    return std::nullopt;
  }
  char32_t cp = lead & (0x7F >> length);
  cp = (cp << 6) | (byte(1) & 0x3F);
  for (std::size_t k = 2; k < length; ++k) {
    if (!is_continuation(byte(k))) return std::nullopt;
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  return DecodedCodePoint{cp, length};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto decoded = decode_utf8(text, begin);
    if (!decoded || !is_unicode_white_space(decoded->cp)) break;
    begin += decoded->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto start = start_of_last(text, end);
    if (!start || *start < begin) break;
    if (!is_unicode_white_space(decode_utf8(text, *start)->cp)) break;
    end = *start;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto decoded = decode_utf8(text, i);
    if (!decoded) return false;
    i += decoded->length;
  }
  return true;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    auto decoded = decode_utf8(text, i);
    i += decoded ? decoded->length : 1;
  }
  return count;
}

}  // namespace mh
