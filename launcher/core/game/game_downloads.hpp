#pragma once
// The game's download items as the session gathers them for the engine: the
// client, library and asset lists, the pack's overlay files, the developer
// mode's choice of mods, and the Java executable the runtime must provide.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/safe_path.hpp"
#include "net/download.hpp"

namespace mh::game {

struct GameDownloads {
  std::vector<net::DownloadItem> client;
  std::vector<net::DownloadItem> libraries;
  std::vector<net::DownloadItem> assets;
};

// The items whose target file name is one of `names` exactly, in order.
std::vector<net::DownloadItem> keep_named_items(std::vector<net::DownloadItem> items,
                                                const std::vector<std::string>& names);

// An overlay file of the pack manifest as an item below `base`; none when its
// path would leave `base` or `rules` refuse a name in it.
std::optional<net::DownloadItem> overlay_item(const std::filesystem::path& base,
                                              std::string_view path, std::string sha1,
                                              std::uint64_t size, std::string url,
                                              NameRules rules = base::host_name_rules());

// The Java executable found, or the message error that none was.
std::expected<std::filesystem::path, CoreError> require_java(
    std::optional<std::filesystem::path> found);

std::uint64_t total_item_bytes(const GameDownloads& downloads);

// client, then libraries, then assets, each in its own order.
std::vector<net::DownloadItem> all_game_items(GameDownloads downloads);

}  // namespace mh::game
