// Reads documents separated by NUL bytes from a file and prints one canonical
// line per document: the value with integers in decimal, other numbers as the
// hex bits of their double, strings ASCII-escaped; or "error" when unreadable.

#include <bit>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/json.hpp"
#include "base/unicode.hpp"

namespace {

void write_string(std::string& out, const std::string& text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // The reader hands out well-formed UTF-8 only; a stray byte would show as U+FFFD.
    const auto decoded = mh::decode_utf8(text, i);
    const char32_t cp = decoded ? decoded->cp : 0xFFFD;
    // A failed decode still moves on by one byte, so the loop always advances and ends.
    i += decoded ? decoded->length : 1;
    // The longest output is the surrogate pair: 12 characters plus the terminator, which fits in
    // 16 bytes.
    char buffer[16];
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(cp));
      out += buffer;
    } else {
      char32_t v = cp - 0x10000;
      std::snprintf(buffer, sizeof buffer, "\\u%04x\\u%04x",
                    static_cast<unsigned>(0xD800 + (v >> 10)),
                    static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
      out += buffer;
    }
  }
  out += '"';
}

// Prints `v` recursively with no spaces. Arrays and objects keep their stored order, and object
// keys are not sorted.
void write(std::string& out, const mh::json::Value& v) {
  using mh::json::Kind;
  switch (v.kind) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::Bool:
      out += v.boolean ? "true" : "false";
      break;
    case Kind::Number: {
      if (v.is_integer) {
        // Integers keep their source text. Only "-0" is rewritten, so it prints the same line as
        // "0".
        out += v.text == "-0" ? "0" : v.text;
        break;
      }
      double d = 0;
      // A non-integer is printed as the 16 hex digits of its double's bits. This way "1.0" and
      // "1.00" both print f:3ff0000000000000.
      std::from_chars(v.text.data(), v.text.data() + v.text.size(), d);
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "f:%016llx",
                    static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(d)));
      out += buffer;
      break;
    }
    case Kind::String:
      write_string(out, v.text);
      break;
    case Kind::Array:
      out += '[';
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        if (k) out += ',';
        write(out, v.items[k]);
      }
      out += ']';
      break;
    case Kind::Object:
      out += '{';
      for (std::size_t k = 0; k < v.members.size(); ++k) {
        if (k) out += ',';
        write_string(out, v.members[k].key);
        out += ':';
        write(out, v.members[k].value);
      }
      out += '}';
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means the program was not given exactly one file argument.
  if (argc != 2) return 2;
  // Binary mode keeps the NUL separators and any carriage returns byte for byte.
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string all = buffer.str();
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    // The last document needs no NUL after it. An empty file prints nothing.
    if (end == std::string::npos) end = all.size();
    auto value = mh::json::parse(std::string_view(all).substr(start, end - start));
    std::string line;
    if (value) {
      write(line, *value);
    } else {
      line = "error";
    }
    std::cout << line << '\n';
    start = end + 1;
  }
  return 0;
}
