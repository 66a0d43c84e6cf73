#pragma once
// The strict JSON reader every record, manifest and outside answer is read with.
// A document is exactly one value with optional white space around it: a byte-
// order mark, trailing text, a duplicate key, invalid UTF-8 or nesting deeper than
// the limit is an error. Errors carry the message and, where known, the position.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mh::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator==(const Position&) const = default;
};

struct Error {
  std::string message;
  std::optional<Position> position;

  // The message, followed by " at line L column C" when the position is known.
  std::string text() const;
};

struct Member;

// One parsed value. Numbers keep their source text; `is_integer` tells whether it
// has neither fraction nor exponent.
struct Value {
  Kind kind = Kind::Null;
  Position position;  // of the value's last character
  bool boolean = false;
  bool is_integer = false;
  std::string text;  // string contents (UTF-8) or number source text
  std::vector<Value> items;
  std::vector<Member> members;

  const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Value value;
};

struct Limits {
  std::size_t max_depth = 128;
  // Command arguments are read with repeats allowed so that the record binder
  // can name the argument a repeated key belongs to.
  bool allow_duplicate_keys = false;
};

std::expected<Value, Error> parse(std::string_view document, Limits limits = {});

// A number's source text as the nearest double (infinite beyond the range).
double number_as_double(std::string_view number_text);

// How a value is named in a type error: `null`, `string "abc"`, `integer `5``, ...
std::string describe(const Value& value);

}  // namespace mh::json
