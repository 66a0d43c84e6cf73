#pragma once
// The account commands: sign-in, the start-up check of a saved token, sign-out.

#include <optional>
#include <string>

#include "app/command.hpp"

namespace mh::app {

struct LoginArgs {
  std::string username;
  std::string password;
  std::optional<std::string> code;
};

CommandResult login(CommandContext& ctx, const LoginArgs& args);
CommandResult account_status(CommandContext& ctx, const NoArgs& args);
CommandResult logout(CommandContext& ctx, const NoArgs& args);

}  // namespace mh::app

namespace mh::json {

template <>
struct RecordTraits<app::LoginArgs> {
  static constexpr std::string_view name = "LoginArgs";
  static constexpr auto fields = std::tuple{
      field("username", &app::LoginArgs::username, Presence::Required),
      field("password", &app::LoginArgs::password, Presence::Required),
      field("code", &app::LoginArgs::code),
  };
};

}  // namespace mh::json
