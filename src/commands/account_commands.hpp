/*
 * Declares the account command bodies and LoginArgs, whose record traits let decode_args build it
 * from a command's argument object.
 */
#pragma once
// The account commands: sign-in, the start-up check of a saved token, sign-out.

#include <optional>
#include <string>

#include "commands/command.hpp"

namespace mh::commands {

struct LoginArgs {
  std::string username;
  std::string password;
  std::optional<std::string> code;
};

CommandResult login(CommandContext& ctx, const LoginArgs& args);
CommandResult account_status(CommandContext& ctx, const NoArgs& args);
CommandResult logout(CommandContext& ctx, const NoArgs& args);

}  // namespace mh::commands

namespace mh::json {

template <>
struct RecordTraits<commands::LoginArgs> {
  static constexpr std::string_view name = "LoginArgs";
  // username and password are Required, so leaving either out fails decoding with the missing-key
  // text. code has no presence given, so it may be left out and then stays nullopt.
  static constexpr auto fields = std::tuple{
      field("username", &commands::LoginArgs::username, Presence::Required),
      field("password", &commands::LoginArgs::password, Presence::Required),
      field("code", &commands::LoginArgs::code),
  };
};

}  // namespace mh::json
