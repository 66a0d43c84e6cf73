#pragma once
// What a command body sees and answers, and how its arguments are decoded.

#include <expected>
#include <string>
#include <string_view>

#include "base/codec.hpp"
#include "platform/shell.hpp"

namespace mh::app {

// A command's JSON result, or its one error text.
using CommandResult = std::expected<json::ordered_json, std::string>;

struct CommandContext {
  platform::Shell& shell;
};

// The arguments of a command that takes none.
struct NoArgs {};

// Decodes the arguments object of `command` into Args, field by field: a missing
// required key and a value that does not decode are answered with the shell's
// argument texts. Keys the command does not use are ignored.
template <class Args>
std::expected<Args, std::string> decode_args(std::string_view command, const json::Value& object) {
  Args args{};
  std::string error;
  auto decode_one = [&](const auto& f) {
    if (!error.empty()) return;
    const json::Value* value = nullptr;
    if (object.kind == json::Kind::Object) {
      for (const json::Member& member : object.members) {
        if (member.key != f.key) continue;
        if (value != nullptr) {
          error = "invalid args `" + std::string(f.key) + "` for command `" + std::string(command) +
                  "`: duplicate field `" + std::string(f.key) + "`";
          return;
        }
        value = &member.value;
      }
    }
    if (value == nullptr) {
      if (f.presence == json::Presence::Required) {
        error = "command " + std::string(command) + " missing required key " + std::string(f.key);
      }
      return;
    }
    using Member = std::remove_cvref_t<decltype(args.*(f.member))>;
    auto decoded = json::Codec<Member>::decode(*value);
    if (!decoded) {
      error = "invalid args `" + std::string(f.key) + "` for command `" + std::string(command) +
              "`: " + decoded.error().text();
      return;
    }
    args.*(f.member) = std::move(*decoded);
  };
  std::apply([&](const auto&... f) { (decode_one(f), ...); }, json::RecordTraits<Args>::fields);
  if (!error.empty()) return std::unexpected(std::move(error));
  return args;
}

}  // namespace mh::app

namespace mh::json {
template <>
struct RecordTraits<app::NoArgs> {
  static constexpr std::string_view name = "NoArgs";
  static constexpr auto fields = std::tuple{};
};
}  // namespace mh::json
