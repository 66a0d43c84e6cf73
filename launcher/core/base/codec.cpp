#include "base/codec.hpp"

namespace mh::json {

std::expected<double, Error> Codec<double>::decode(const Value& v) {
  if (v.kind != Kind::Number) return detail::type_error(v, "f64");
  return number_as_double(v.text);
}

std::string pretty(const ordered_json& value) {
  // Texts always come from the strict reader or from the launcher itself, so they
  // are valid UTF-8; replacing keeps a stray byte from ever throwing here.
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace mh::json
