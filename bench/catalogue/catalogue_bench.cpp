// One installed listing of a game root, as the command runs it, with no
// catalogue to ask (a warm lookup cache makes no request either). Prints the
// number of items and, for checking, each foreign jar's cached project id.
#include <cstdio>
#include <filesystem>
#include <optional>

#include "online/installed.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: catalogue_bench GAME_ROOT DATA_FOLDER\n");
    return 2;
  }
  const auto items = mh::online::mods_installed(
      argv[1], argv[2], [] { return std::optional<mh::online::Catalogue>(); });
  std::size_t named = 0;
  for (const auto& item : items) {
    if (!item.project_id.empty()) ++named;
  }
  std::printf("items %zu named %zu\n", items.size(), named);
  return 0;
}
