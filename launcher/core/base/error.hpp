#pragma once
// The error every core operation fails with, and its Turkish display text.

#include <expected>
#include <string>
#include <system_error>

#include "base/json.hpp"

namespace mh {

enum class CoreErrorKind { Network, Io, Json, Archive, Message, Integrity };

struct CoreError {
  CoreErrorKind kind = CoreErrorKind::Message;
  // The carried value's own text: the library's or the system's message, the
  // ready Turkish text, or for Integrity the file.
  std::string detail;
  // Integrity only.
  std::string expected;
  std::string found;

  static CoreError network(std::string text) { return {CoreErrorKind::Network, std::move(text)}; }
  static CoreError io(std::string text) { return {CoreErrorKind::Io, std::move(text)}; }
  static CoreError io(const std::error_code& code) { return io(code.message()); }
  static CoreError json(std::string text) { return {CoreErrorKind::Json, std::move(text)}; }
  // The JSON reader's error, its position kept in the text.
  static CoreError json(const json::Error& error) { return json(error.text()); }
  static CoreError archive(std::string text) { return {CoreErrorKind::Archive, std::move(text)}; }
  static CoreError message(std::string text) { return {CoreErrorKind::Message, std::move(text)}; }
  static CoreError integrity(std::string file, std::string expected, std::string found) {
    return {CoreErrorKind::Integrity, std::move(file), std::move(expected), std::move(found)};
  }

  bool operator==(const CoreError&) const = default;
};

// A reading's result with the reader's error as the core error's Json kind.
template <class T>
std::expected<T, CoreError> with_core_error(std::expected<T, json::Error> result) {
  if (!result) return std::unexpected(CoreError::json(result.error()));
  return std::move(*result);
}

// The display text commands hand to the page.
std::string format_core_error(const CoreError& error);

}  // namespace mh
