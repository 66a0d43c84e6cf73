/*
 * Codec<T> specialisations turn a parsed Value from base/json.hpp into C++ values and turn C++
 * values back into ordered_json, and the specialisation is chosen by type: strings, bools, each
 * integer width, doubles, optionals, vectors, named enums and records. Containers call the codec
 * of their element type, so nesting recurses through the same table. The record codec walks the
 * RecordTraits field tuple with std::apply and addresses fields by their position in it: a key
 * maps to an index, and the index selects the member to assign. read() parses and then decodes,
 * and to_json() encodes.
 */
#pragma once
// The declarative record binder. A record is a plain struct; one field table
// (RecordTraits<T>) binds it for reading with the strict reader and for writing
// with nlohmann's ordered_json, keys in the declared order.
//
// Reading follows one rule set: a record comes as an object (unknown keys skipped,
// a missing key takes the struct's default unless it is required) or as an array
// of the values in key order (missing trailing values take their defaults, surplus
// values are an error); null is never a default; integers must fit their width;
// an enum is its text, or an object with that text as its only key and null.

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace mh::json {

using ordered_json = nlohmann::ordered_json;

// Required only matters on reading: a missing key fails the object form, and a required field past
// the end fails the array form.
enum class Presence { Optional, Required };

// One binding of a JSON key to a pointer to a member of T; build it with field() so that T and M
// are deduced.
template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  Presence presence;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member,
                            Presence presence = Presence::Optional) {
  return {key, member, presence};
}

// Specialise with `name` and `fields` (a tuple of field(...)) to make T a record.
template <class T>
struct RecordTraits;

// Specialise with `name` and `variants` (an array of {value, text}) for an enum.
template <class E>
struct EnumTraits;

// Both name and fields must exist; a traits specialisation with only one of them does not make T a
// record.
template <class T>
concept Record = requires {
  RecordTraits<T>::name;
  RecordTraits<T>::fields;
};

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  EnumTraits<E>::variants;
};

template <class T>
struct Codec;

// Missing, Duplicate and Invalid match the three ways decode_members stops.
enum class FieldFailure { Missing, Duplicate, Invalid };

// A record field that failed to decode, by its key.
struct FieldError {
  std::string_view key;
  FieldFailure failure;
  Error error;
};

namespace detail {

// The message joins describe(v) with the expected type, and the error keeps the value's position.
inline std::unexpected<Error> type_error(const Value& v, std::string_view expected) {
  return std::unexpected(
      Error{"invalid type: " + describe(v) + ", expected " + std::string(expected), v.position});
}

// Sizes 1, 2 and 4 get their own names, and every other size is reported as "u64".
template <std::unsigned_integral U>
constexpr std::string_view unsigned_name() {
  if constexpr (sizeof(U) == 1) return "u8";
  if constexpr (sizeof(U) == 2) return "u16";
  if constexpr (sizeof(U) == 4) return "u32";
  return "u64";
}

// Only 4-byte types are named "i32", and any other signed size is named "i64".
template <std::signed_integral I>
constexpr std::string_view signed_name() {
  if constexpr (sizeof(I) == 4) return "i32";
  return "i64";
}

}  // namespace detail

template <>
struct Codec<std::string> {
  // Only a JSON string is accepted; numbers and booleans are not turned into text.
  static std::expected<std::string, Error> decode(const Value& v) {
    if (v.kind != Kind::String) return detail::type_error(v, "a string");
    return v.text;
  }
  static ordered_json encode(const std::string& s) { return s; }
};

template <>
struct Codec<bool> {
  static std::expected<bool, Error> decode(const Value& v) {
    if (v.kind != Kind::Bool) return detail::type_error(v, "a boolean");
    return v.boolean;
  }
  static ordered_json encode(bool b) { return b; }
};

// Fractions are rejected as a type error, and any leading '-' is out of range, even "-0". The
// check runs before each multiply. For u8 and "256", after "25" comes digit 6: (255-6)/10 is 24,
// and 25 > 24 fails. For "255", (255-5)/10 is 25, and 25 > 25 is false, so the result is 255.
template <std::unsigned_integral U>
requires(!std::same_as<U, bool>) struct Codec<U> {
  static std::expected<U, Error> decode(const Value& v) {
    constexpr std::string_view name = detail::unsigned_name<U>();
    if (v.kind != Kind::Number || !v.is_integer) return detail::type_error(v, name);
    auto out_of_range = [&] {
      return std::unexpected(
          Error{"invalid value: " + describe(v) + ", expected " + std::string(name), v.position});
    };
    if (v.text.starts_with('-')) return out_of_range();
    U value = 0;
    for (char c : v.text) {
      const U digit = static_cast<U>(c - '0');
      if (value > (std::numeric_limits<U>::max() - digit) / 10) return out_of_range();
      value = static_cast<U>(value * 10 + digit);
    }
    return value;
  }
  static ordered_json encode(U u) { return u; }
};

template <std::signed_integral I>
struct Codec<I> {
  // Integer division truncates toward zero. For i32 and "2147483648", after "214748364" the value
  // is -214748364 and the digit is 8: (min+8)/10 is -214748364, which is not greater, so the value
  // becomes min. Because the text has no sign, that min is then rejected. With "-2147483648" the
  // same min is returned.
  static std::expected<I, Error> decode(const Value& v) {
    constexpr std::string_view name = detail::signed_name<I>();
    if (v.kind != Kind::Number || !v.is_integer) return detail::type_error(v, name);
    const bool negative = v.text.starts_with('-');
    // Accumulate as a negative number so the minimum fits.
    I value = 0;
    for (char c : std::string_view(v.text).substr(negative ? 1 : 0)) {
      const I digit = static_cast<I>(c - '0');
      if (value < (std::numeric_limits<I>::min() + digit) / 10) {
        return std::unexpected(
            Error{"invalid value: " + describe(v) + ", expected " + std::string(name), v.position});
      }
      value = static_cast<I>(value * 10 - digit);
    }
    if (!negative) {
      if (value == std::numeric_limits<I>::min()) {
        return std::unexpected(
            Error{"invalid value: " + describe(v) + ", expected " + std::string(name), v.position});
      }
      value = static_cast<I>(-value);
    }
    return value;
  }
  static ordered_json encode(I i) { return i; }
};

template <>
struct Codec<double> {
  // Defined in codec.cpp: any Number kind is accepted, integer or not, and its text is converted
  // by number_as_double.
  static std::expected<double, Error> decode(const Value& v);
  static ordered_json encode(double d) { return d; }
};

template <class T>
struct Codec<std::optional<T>> {
  // Null becomes an empty optional. This is the only codec that accepts null, which is how a field
  // opts in to null.
  static std::expected<std::optional<T>, Error> decode(const Value& v) {
    if (v.kind == Kind::Null) return std::optional<T>();
    auto inner = Codec<T>::decode(v);
    if (!inner) return std::unexpected(inner.error());
    return std::optional<T>(std::move(*inner));
  }
  static ordered_json encode(const std::optional<T>& o) {
    return o ? Codec<T>::encode(*o) : ordered_json(nullptr);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  // The first element that fails ends the decode with that element's error, and no partial vector
  // is returned.
  static std::expected<std::vector<T>, Error> decode(const Value& v) {
    if (v.kind != Kind::Array) return detail::type_error(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.items.size());
    for (const Value& item : v.items) {
      auto element = Codec<T>::decode(item);
      if (!element) return std::unexpected(element.error());
      out.push_back(std::move(*element));
    }
    return out;
  }
  static ordered_json encode(const std::vector<T>& items) {
    ordered_json out = ordered_json::array();
    for (const T& item : items) out.push_back(Codec<T>::encode(item));
    return out;
  }
};

template <NamedEnum E>
struct Codec<E> {
  // {"x": null} decodes like "x". An unknown key reports the variant error, and a known key with a
  // non-null value reports "unit variant" at that value. An empty object or an object with several
  // keys is a type error naming the enum.
  static std::expected<E, Error> decode(const Value& v) {
    if (v.kind == Kind::String) return by_text(v.text, v);
    if (v.kind == Kind::Object && v.members.size() == 1) {
      const Member& only = v.members.front();
      auto value = by_text(only.key, v);
      if (value && only.value.kind != Kind::Null) {
        return detail::type_error(only.value, "unit variant");
      }
      return value;
    }
    return detail::type_error(v, "enum " + std::string(EnumTraits<E>::name));
  }
  static ordered_json encode(E e) { return std::string(text(e)); }

  // A value missing from variants gives an empty view, so encode would write "".
  static std::string_view text(E e) {
    for (const auto& [value, name] : EnumTraits<E>::variants) {
      if (value == e) return name;
    }
    return {};
  }

 private:
  // The message lists every variant in table order, for example "unknown variant `c`, expected one
  // of `a`, `b`".
  static std::expected<E, Error> by_text(std::string_view text, const Value& at) {
    for (const auto& [value, name] : EnumTraits<E>::variants) {
      if (name == text) return value;
    }
    std::string message = "unknown variant `" + std::string(text) + "`, expected one of ";
    bool first = true;
    for (const auto& [value, name] : EnumTraits<E>::variants) {
      message += (first ? "`" : ", `") + std::string(name) + "`";
      first = false;
    }
    return std::unexpected(Error{std::move(message), at.position});
  }
};

template <Record T>
struct Codec<T> {
  static constexpr auto& fields = RecordTraits<T>::fields;
  static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;

  static std::expected<T, Error> decode(const Value& v) {
    if (v.kind == Kind::Object) return from_object(v);
    if (v.kind == Kind::Array) return from_array(v);
    return detail::type_error(v, "struct " + std::string(RecordTraits<T>::name));
  }

  // Every field is written, and an empty optional is written as null rather than left out.
  // ordered_json keeps insertion order, so keys come out in tuple order.
  static ordered_json encode(const T& record) {
    ordered_json out = ordered_json::object();
    std::apply(
        [&](const auto&... f) {
          ((out[std::string(f.key)] = Codec<member_type<decltype(f)>>::encode(record.*(f.member))),
           ...);
        },
        fields);
    return out;
  }

 private:
  template <class F>
  using member_type = std::remove_cvref_t<decltype(std::declval<T&>().*(std::declval<F>().member))>;

  // Decodes `value` into the field at `index` of `record`.
  static std::expected<void, Error> set_field(T& record, std::size_t index, const Value& value) {
    std::expected<void, Error> result;
    std::size_t k = 0;
    std::apply(
        [&](const auto&... f) {
          (((k++ == index) ? (result = assign(record, f, value), 0) : 0), ...);
        },
        fields);
    return result;
  }

  template <class F>
  static std::expected<void, Error> assign(T& record, const F& f, const Value& value) {
    auto decoded = Codec<member_type<F>>::decode(value);
    if (!decoded) return std::unexpected(decoded.error());
    record.*(f.member) = std::move(*decoded);
    return {};
  }

  // Both branches of the conditional increment k, so k stays equal to the field's position. The
  // !found test keeps the first match, and an unknown key gives nullopt.
  static std::optional<std::size_t> index_of(std::string_view key) {
    std::optional<std::size_t> found;
    std::size_t k = 0;
    std::apply([&](const auto&... f) { ((f.key == key && !found ? (found = k, ++k) : ++k), ...); },
               fields);
    return found;
  }

  static std::array<std::string_view, kCount> keys() {
    return std::apply(
        [](const auto&... f) { return std::array<std::string_view, kCount>{f.key...}; }, fields);
  }

  static std::array<bool, kCount> required() {
    return std::apply(
        [](const auto&... f) {
          return std::array<bool, kCount>{(f.presence == Presence::Required)...};
        },
        fields);
  }

  // Only the Error is kept here; which field failed is dropped.
  static std::expected<T, Error> from_object(const Value& v) {
    auto record = decode_members(v);
    if (!record) return std::unexpected(std::move(record.error().error));
    return std::move(*record);
  }

 public:
  // The object form, telling which field failed: the first required key
  // missing, the first key given twice, or the first value that does not decode.
  static std::expected<T, FieldError> decode_members(const Value& v) {
    // Value-initialised, so fields with no key keep the struct's default member initialisers.
    T record{};
    std::array<bool, kCount> seen{};
    const auto names = keys();
    // Members are handled in document order, so a bad value or duplicate ends the decode before
    // any missing-key check runs.
    for (const Member& member : v.members) {
      auto index = index_of(member.key);
      if (!index) continue;
      // The duplicate is caught on its second occurrence, before that value is decoded, and the
      // error points at the second value.
      if (seen[*index]) {
        return std::unexpected(
            FieldError{names[*index], FieldFailure::Duplicate,
                       Error{"duplicate field `" + member.key + "`", member.value.position}});
      }
      if (auto ok = set_field(record, *index, member.value); !ok) {
        return std::unexpected(FieldError{names[*index], FieldFailure::Invalid, ok.error()});
      }
      seen[*index] = true;
    }
    const auto needed = required();
    for (std::size_t k = 0; k < kCount; ++k) {
      if (needed[k] && !seen[k]) {
        return std::unexpected(
            FieldError{names[k], FieldFailure::Missing,
                       Error{"missing field `" + std::string(names[k]) + "`", v.position}});
      }
    }
    return record;
  }

 private:
  // Array positions map to fields in declared order. With three fields of which the second is
  // required, [1] fails with "invalid length 1, expected struct NAME with 3 elements". [1,2,3,4]
  // fails before anything is decoded.
  static std::expected<T, Error> from_array(const Value& v) {
    if (v.items.size() > kCount) {
      return std::unexpected(Error{
          "invalid length " + std::to_string(v.items.size()) + ", expected fewer elements in array",
          v.position});
    }
    T record{};
    for (std::size_t k = 0; k < v.items.size(); ++k) {
      if (auto ok = set_field(record, k, v.items[k]); !ok) return std::unexpected(ok.error());
    }
    const auto needed = required();
    // Only fields past the end are checked, because every earlier position was given a value.
    for (std::size_t k = v.items.size(); k < kCount; ++k) {
      if (needed[k]) {
        return std::unexpected(Error{"invalid length " + std::to_string(v.items.size()) +
                                         ", expected struct " + std::string(RecordTraits<T>::name) +
                                         " with " + std::to_string(kCount) + " elements",
                                     v.position});
      }
    }
    return record;
  }
};

// Parses `document` and decodes it as T.
template <class T>
std::expected<T, Error> read(std::string_view document) {
  // A parse error is returned unchanged, so callers cannot tell it apart from a decode error by
  // type.
  auto value = parse(document);
  if (!value) return std::unexpected(value.error());
  return Codec<T>::decode(*value);
}

// The two-space pretty form the launcher's own files are written in.
std::string pretty(const ordered_json& value);

// The compact form.
std::string compact(const ordered_json& value);

template <class T>
ordered_json to_json(const T& value) {
  return Codec<T>::encode(value);
}

}  // namespace mh::json
