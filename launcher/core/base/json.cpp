/*
 * Parses JSON text into a Value tree by recursive descent, tracking line and column for errors and
 * for each value's recorded position. parse builds a Parser whose document() reads one value and
 * then rejects anything other than whitespace after it. parse_value dispatches on the first byte
 * to literals, numbers, strings, arrays and objects; containers recurse with a depth counter
 * checked against Limits. Numbers keep their source text and an integer flag, and number_as_double
 * converts that text under the C locale. Object members keep source order, duplicates are rejected
 * unless Limits allows them, and Value::find returns the first match.
 */
#include "base/json.hpp"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <unordered_set>

#include "base/unicode.hpp"

namespace mh::json {
namespace {

// Objects with more members than this check duplicates through a hash set.
constexpr std::size_t kLinearDuplicateScan = 16;

// Holds the cursor i_, the current line and the offset where that line starts; each step advances
// i_ past what it consumed, and a failure carries the position at that moment.
class Parser {
 public:
  Parser(std::string_view doc, Limits limits) : doc_(doc), limits_(limits) {}

  std::expected<Value, Error> document() {
    skip_space();
    Value value;
    if (auto ok = parse_value(value, 0); !ok) return std::unexpected(ok.error());
    skip_space();
    // For example "1 2" stops here with the cursor on the '2', reported as column 3.
    if (i_ < doc_.size()) return fail("trailing characters");
    return value;
  }

 private:
  using Step = std::expected<void, Error>;

  bool at_end() const { return i_ >= doc_.size(); }
  char peek() const { return doc_[i_]; }

  // Position of the byte at `index`; at the end, of the last byte read.
  Position position_of(std::size_t index) const {
    // Columns are 1-based: with line_start_ 0, index 4 is column 5. Past the end it gives the last
    // byte's column, so a three-byte one-line document reports column 3.
    std::size_t column = index >= doc_.size() ? doc_.size() - line_start_ : index - line_start_ + 1;
    return {line_, static_cast<std::uint32_t>(column)};
  }
  Position here() const { return position_of(i_); }
  // Recorded value positions point at the value's final byte, so last() backs up one from the
  // cursor.
  Position last() const { return position_of(i_ == 0 ? 0 : i_ - 1); }

  std::unexpected<Error> fail(std::string message) const {
    return std::unexpected(Error{std::move(message), here()});
  }
  std::unexpected<Error> fail_eof(std::string_view what) const {
    return std::unexpected(Error{"EOF while parsing " + std::string(what), here()});
  }

  void skip_space() {
    while (!at_end()) {
      char c = peek();
      // Only '\n' starts a new line; '\r' is ordinary whitespace, so a CRLF pair counts as one
      // line break.
      if (c == '\n') {
        ++line_;
        line_start_ = ++i_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        break;
      }
    }
  }

  // depth counts the enclosing containers, so a top-level array or object is parsed at depth 1,
  // which enter checks against max_depth.
  Step parse_value(Value& out, std::size_t depth) {
    if (at_end()) return fail_eof("a value");
    switch (peek()) {
      case 'n':
        return literal("null", out, Kind::Null, false);
      case 't':
        return literal("true", out, Kind::Bool, true);
      case 'f':
        return literal("false", out, Kind::Bool, false);
      case '"':
        out.kind = Kind::String;
        if (auto ok = parse_string(out.text); !ok) return ok;
        out.position = last();
        return {};
      case '[':
        return parse_array(out, depth + 1);
      case '{':
        return parse_object(out, depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
        return fail("expected value");
    }
  }

  // Every byte of word must match in turn: "nul" at the end reports EOF, while "nulx" reports an
  // unexpected value. A null also gets boolean set to false.
  Step literal(std::string_view word, Value& out, Kind kind, bool boolean) {
    for (char expected : word) {
      if (at_end()) return fail_eof("a value");
      if (peek() != expected) return fail("expected value");
      ++i_;
    }
    out.kind = kind;
    out.boolean = boolean;
    out.position = last();
    return {};
  }

  bool digit() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

  // Accepts an optional minus, then either a lone 0 or a digit run starting 1-9, then an optional
  // fraction and an optional signed exponent; "01" and "1." fail, and a bare "-" at the end
  // reports EOF.
  Step parse_number(Value& out) {
    const std::size_t start = i_;
    bool integer = true;
    if (peek() == '-') ++i_;
    if (!digit()) return at_end() ? fail_eof("a value") : fail("invalid number");
    if (peek() == '0') {
      ++i_;
      if (digit()) return fail("invalid number");
    } else {
      while (digit()) ++i_;
    }
    if (!at_end() && peek() == '.') {
      integer = false;
      ++i_;
      if (!digit()) return at_end() ? fail_eof("a value") : fail("invalid number");
      while (digit()) ++i_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (!digit()) return at_end() ? fail_eof("a value") : fail("invalid number");
      while (digit()) ++i_;
    }
    out.kind = Kind::Number;
    out.text.assign(doc_.substr(start, i_ - start));
    out.is_integer = integer;
    out.position = last();
    // Only fractional or exponent forms are range-checked: "1e400" converts to infinity and is
    // rejected, while an integer of any length keeps its text unchecked.
    if (!integer && overflows(out.text)) {
      return std::unexpected(Error{"number out of range", out.position});
    }
    return {};
  }

  static bool overflows(std::string_view text) { return std::isinf(number_as_double(text)); }

  // Reads exactly four hex digits in either case; "00e9" gives 0xE9.
  std::expected<char32_t, Error> hex4() {
    char32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail_eof("a string");
      char c = peek();
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return fail("invalid escape");
      value = value * 16 + static_cast<char32_t>(d);
      ++i_;
    }
    return value;
  }

  Step parse_unicode_escape(std::string& out) {
    auto first = hex4();
    if (!first) return std::unexpected(first.error());
    char32_t cp = *first;
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::unexpected(Error{"lone trailing surrogate in hex escape", last()});
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (doc_.substr(i_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
      i_ += 2;
      auto second = hex4();
      if (!second) return std::unexpected(second.error());
      if (*second < 0xDC00 || *second > 0xDFFF) return fail("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
    }
    append_utf8(out, cp);
    return {};
  }

  Step parse_escape(std::string& out) {
    ++i_;  // the backslash
    if (at_end()) return fail_eof("a string");
    char c = peek();
    ++i_;
    switch (c) {
      case '"':
        out.push_back('"');
        return {};
      case '\\':
        out.push_back('\\');
        return {};
      case '/':
        out.push_back('/');
        return {};
      case 'b':
        out.push_back('\b');
        return {};
      case 'f':
        out.push_back('\f');
        return {};
      case 'n':
        out.push_back('\n');
        return {};
      case 'r':
        out.push_back('\r');
        return {};
      case 't':
        out.push_back('\t');
        return {};
      case 'u':
        return parse_unicode_escape(out);
      default:
        // Step back so the error position is the offending letter after the backslash.
        --i_;
        return fail("invalid escape");
    }
  }

  Step parse_string(std::string& out) {
    ++i_;  // the opening quote
    while (true) {
      if (at_end()) return fail_eof("a string");
      // Unsigned, so bytes from 0x80 up are not negative and do not fall into the
      // control-character test.
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c == '\\') {
        if (auto ok = parse_escape(out); !ok) return ok;
      } else if (c < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++i_;
      } else {
        // Multi-byte sequences are validated by decode_utf8 and copied as their raw bytes rather
        // than re-encoded.
        const auto decoded = decode_utf8(doc_, i_);
        if (!decoded) return fail("invalid unicode code point");
        out.append(doc_.substr(i_, decoded->length));
        i_ += decoded->length;
      }
    }
  }

  // Fails when depth passes max_depth; otherwise consumes the opening bracket and the whitespace
  // after it.
  Step enter(std::size_t depth) {
    if (depth > limits_.max_depth) return fail("recursion limit exceeded");
    ++i_;
    skip_space();
    return {};
  }

  Step parse_array(Value& out, std::size_t depth) {
    out.kind = Kind::Array;
    if (auto ok = enter(depth); !ok) return ok;
    if (!at_end() && peek() == ']') {
      // Container positions point at their closing bracket.
      out.position = here();
      ++i_;
      return {};
    }
    while (true) {
      // The item is appended first and parsed in place inside the array.
      Value& item = out.items.emplace_back();
      if (auto ok = parse_value(item, depth); !ok) return ok;
      skip_space();
      if (at_end()) return fail_eof("a list");
      if (peek() == ']') {
        out.position = here();
        ++i_;
        return {};
      }
      if (peek() != ',') return fail("expected `,` or `]`");
      ++i_;
      skip_space();
      // Rejects forms such as "[1,]".
      if (!at_end() && peek() == ']') return fail("trailing comma");
    }
  }

  Step parse_object(Value& out, std::size_t depth) {
    out.kind = Kind::Object;
    if (auto ok = enter(depth); !ok) return ok;
    if (!at_end() && peek() == '}') {
      out.position = here();
      ++i_;
      return {};
    }
    // KeyIndex holds a reference to out.members, so it sees each member as soon as it is emplaced.
    KeyIndex keys(out.members);
    while (true) {
      if (at_end()) return fail_eof("an object");
      if (peek() != '"') return fail("key must be a string");
      Member& member = out.members.emplace_back();
      if (auto ok = parse_string(member.key); !ok) return ok;
      // Checked right after the key is read, before its value, so the error points at the key's
      // closing quote.
      if (!limits_.allow_duplicate_keys && !keys.insert_last()) {
        return std::unexpected(Error{"duplicate field `" + member.key + "`", last()});
      }
      skip_space();
      if (at_end()) return fail_eof("an object");
      if (peek() != ':') return fail("expected `:`");
      ++i_;
      skip_space();
      if (auto ok = parse_value(member.value, depth); !ok) return ok;
      skip_space();
      if (at_end()) return fail_eof("an object");
      if (peek() == '}') {
        out.position = here();
        ++i_;
        return {};
      }
      if (peek() != ',') return fail("expected `,` or `}`");
      ++i_;
      skip_space();
      if (!at_end() && peek() == '}') return fail("trailing comma");
    }
  }

  // Tells whether the newest member's key repeats an earlier one.
  class KeyIndex {
   public:
    explicit KeyIndex(const std::vector<Member>& members)
        : members_(members), set_(0, Hash{&members_}, Equal{&members_}) {}

    // For the first 16 members the newest key is compared with each earlier one; when the 16th
    // arrives (newest 15) all 16 indices are loaded into set_, and from the 17th on each check is
    // one hash insert. The set stores indices rather than keys, so reallocation of the member
    // vector does not disturb it.
    bool insert_last() {
      const std::size_t newest = members_.size() - 1;
      if (newest < kLinearDuplicateScan) {
        for (std::size_t k = 0; k < newest; ++k) {
          if (members_[k].key == members_[newest].key) return false;
        }
        if (newest + 1 == kLinearDuplicateScan) {
          for (std::size_t k = 0; k <= newest; ++k) set_.insert(k);
        }
        return true;
      }
      return set_.insert(newest).second;
    }

   private:
    struct Hash {
      const std::vector<Member>* members;
      std::size_t operator()(std::size_t k) const {
        return std::hash<std::string_view>{}((*members)[k].key);
      }
    };
    struct Equal {
      const std::vector<Member>* members;
      bool operator()(std::size_t a, std::size_t b) const {
        return (*members)[a].key == (*members)[b].key;
      }
    };
    const std::vector<Member>& members_;
    std::unordered_set<std::size_t, Hash, Equal> set_;
  };

  std::string_view doc_;
  Limits limits_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
};

}  // namespace

// strtod_l with a process-wide C locale, created once on first call, keeps "." as the decimal
// point regardless of the process locale. The text is copied to a std::string to get a terminating
// null, and an out-of-range value comes back as infinity, which overflows tests.
double number_as_double(std::string_view number_text) {
  // The C locale whatever the process's locale is, so the decimal point is ".".
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string text(number_text);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

std::string Error::text() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " +
         std::to_string(position->column);
}

// A linear scan returning the first match, so when duplicate keys are allowed later members with
// the same key are not reachable here.
const Value* Value::find(std::string_view key) const {
  for (const Member& member : members) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

std::expected<Value, Error> parse(std::string_view document, Limits limits) {
  return Parser(document, limits).document();
}

// Scalars are described with their literal text, while containers are only named; the final return
// is reached only for a kind outside the enum.
std::string describe(const Value& value) {
  switch (value.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      return (value.is_integer ? "integer `" : "floating point `") + value.text + "`";
    case Kind::String:
      return "string \"" + value.text + "\"";
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

}  // namespace mh::json
