// Drives the download engine for the download benchmark.
//   download_bench plan META_BASE FABRIC_BASE ASSETS_BASE GAME_ROOT LIST
//     reads the version list, the game version, the loader profile and the asset
//     index as the session does (windows rules) and writes the game files' items
//     to LIST, one "url<TAB>path<TAB>sha1<TAB>size" line each (sha1 "-" for none).
//   download_bench install LIST
//     fetches the items of LIST with download_all at download_parallelism().
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "game/game_downloads.hpp"
#include "game/metadata.hpp"
#include "net/download.hpp"
#include "net/fetch.hpp"

namespace {

using namespace mh;

// Writes the label and the formatted error to stderr and yields exit status 1, so each step can
// simply return fail(...).
int fail(const std::string& what, const CoreError& error) {
  std::cerr << what << ": " << format_core_error(error) << '\n';
  return 1;
}

// Default HTTP settings and nullptr for the progress argument, so nothing reports progress while
// the benchmark runs.
std::expected<net::SessionContext, CoreError> context_for(const std::filesystem::path& root) {
  net::HttpSettings settings;
  return net::new_session_context(root, nullptr, settings);
}

// The game version is pinned to 1.21.4 and the loader to 0.16.10. The loader profile is fetched as
// the child and merged over the game version, and only the merged result feeds the items below.
int plan(const std::string& meta, const std::string& fabric, const std::string& assets,
         const std::filesystem::path& root, const std::string& list_path) {
  auto context = context_for(root);
  if (!context) return fail("context", context.error());
  auto list_body = net::get_with_retry(context->http, game::version_manifest_url(meta));
  if (!list_body) return fail("version list", list_body.error());
  auto list = game::parse_version_manifest(*list_body);
  if (!list) return fail("version list", list.error());
  // A null pointer means the manifest has no such id; the error is built here because the lookup
  // itself returns none.
  const game::VersionEntry* entry = game::find_version_entry(list->versions, "1.21.4");
  if (entry == nullptr) return fail("version list", CoreError::message("no 1.21.4"));
  auto parent = game::fetch_version_json(*context, entry->url);
  if (!parent) return fail("game version", parent.error());
  auto child =
      game::fetch_version_json(*context, game::fabric_profile_url(fabric, "1.21.4", "0.16.10"));
  if (!child) return fail("loader profile", child.error());
  const game::VersionJson merged = game::merge_version(*child, *parent);

  // Fixed to Windows x86-64, so the same libraries are chosen whatever host runs the plan.
  const net::TargetPlatform windows{net::TargetOs::Windows, net::TargetArch::X86_64};
  game::GameDownloads downloads;
  // The client item is added only when both the jar path and the item exist; otherwise the list
  // has no client, and no error is raised.
  if (auto jar = game::client_jar_path(root, "1.21.4")) {
    if (auto client = game::client_item(merged, *jar)) downloads.client.push_back(*client);
  }
  for (const game::Library* library : game::applicable_libraries(merged.libraries, windows)) {
    if (auto item = game::library_item(*library, root)) downloads.libraries.push_back(*item);
  }
  // The index must be on disk before the asset items can be known, since they come from parsing
  // it. A failed fetch stops the plan, while a missing index item just leaves assets empty.
  if (auto index_item = game::asset_index_item(merged, root)) {
    auto fetched = net::download_file(*context, *index_item);
    if (!fetched) return fail("asset index", fetched.error());
    // Read back whole and in binary mode from the path download_file wrote.
    std::ifstream in(index_item->path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto index = game::parse_asset_index(text.str());
    if (!index) return fail("asset index", index.error());
    downloads.assets = game::asset_download_items(*index, root, assets);
  }
  // One tab-separated line per item, with "-" for a missing hash, in the field order install()
  // reads back.
  std::ofstream out(list_path);
  for (const auto& item : game::all_game_items(downloads)) {
    out << item.url << '\t' << item.path.string() << '\t' << (item.hash ? item.hash->text : "-")
        << '\t' << item.size << '\n';
  }
  // The count is the sum of the three groups, and the bytes come from total_item_bytes.
  std::cout << "items "
            << downloads.client.size() + downloads.libraries.size() + downloads.assets.size()
            << " bytes " << game::total_item_bytes(downloads) << '\n';
  return 0;
}

// Each line is split on tabs into url, path and sha1, and the size is read with >>. A sha1 of "-"
// leaves item.hash unset.
int install(const std::string& list_path) {
  std::vector<net::DownloadItem> items;
  std::ifstream in(list_path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    net::DownloadItem item;
    std::string path;
    std::string sha1;
    std::getline(fields, item.url, '\t');
    std::getline(fields, path, '\t');
    std::getline(fields, sha1, '\t');
    fields >> item.size;
    item.path = path;
    if (sha1 != "-") item.hash = net::sha1_hash(sha1);
    items.push_back(std::move(item));
  }
  // Rooted at the current folder; item paths are used as the list gives them.
  auto context = context_for(".");
  if (!context) return fail("context", context.error());
  // Only download_all is timed, not list parsing or context setup.
  const auto start = std::chrono::steady_clock::now();
  auto result = net::download_all(*context, std::move(items), net::download_parallelism());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!result) return fail("install", result.error());
  // Prints download_all's result beside the context's bytes_done counter.
  std::cout << "fetched " << *result << " bytes " << context->counters->bytes_done.load()
            << " seconds " << took.count() << '\n';
  return 0;
}

}  // namespace

// Dispatch needs both the verb and the exact argument count; anything else prints usage and exits
// with 2.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 6 && args[0] == "plan")
    return plan(args[1], args[2], args[3], args[4], args[5]);
  if (args.size() == 2 && args[0] == "install") return install(args[1]);
  std::cerr << "usage: download_bench plan META FABRIC ASSETS GAME_ROOT LIST | install LIST\n";
  return 2;
}
