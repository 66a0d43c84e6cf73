#include "game/manifest.hpp"

#include "base/json.hpp"
#include "net/fetch.hpp"

namespace mh::game {
namespace {

CoreError unreadable(const json::Error& error) {
  return CoreError::json(error.text());
}

// The schema value when the document holds one where the record would: the
// "schema" member of an object, or the first element of the array form.
const json::Value* schema_value(const json::Value& document) {
  if (document.kind == json::Kind::Object) return document.find("schema");
  if (document.kind == json::Kind::Array && !document.items.empty()) {
    return &document.items.front();
  }
  return nullptr;
}

CoreError newer_schema(std::uint32_t schema) {
  return CoreError::message("Bu sürüm manifest şeması " + std::to_string(kManifestSchema) +
                            " ile çalışıyor, sunucu " + std::to_string(schema) +
                            " gönderdi. Launcher'ı güncelleyin.");
}

}  // namespace

std::expected<Manifest, CoreError> parse_manifest(std::string_view body) {
  auto document = json::parse(body);
  if (!document) return std::unexpected(unreadable(document.error()));
  // A newer schema may have renamed or added required keys; judge it by its
  // number before binding the rest, so the publisher sees the schema message.
  if (const json::Value* value = schema_value(*document)) {
    auto schema = json::Codec<std::uint32_t>::decode(*value);
    if (!schema) return std::unexpected(unreadable(schema.error()));
    if (*schema > kManifestSchema) return std::unexpected(newer_schema(*schema));
  }
  auto manifest = json::Codec<Manifest>::decode(*document);
  if (!manifest) return std::unexpected(unreadable(manifest.error()));
  return std::move(*manifest);
}

std::expected<Manifest, CoreError> fetch_manifest(const ManifestSource& source,
                                                  std::string_view url) {
  if (source.report) source.report(kCheckingUpdatesMessage);
  if (!source.get) return std::unexpected(CoreError::network("no HTTP client"));
  auto body = source.get(url);
  if (!body) return std::unexpected(std::move(body.error()));
  return parse_manifest(*body);
}

ManifestSource manifest_source(const net::SessionContext& context) {
  return {.report =
              [&context](std::string_view message) {
                net::report_progress(context, net::StageKind::CheckingUpdates, message);
              },
          .get =
              [&context](std::string_view url) {
                return net::get_with_retry(context.http, std::string(url));
              }};
}

std::expected<Manifest, CoreError> fetch_manifest(const net::SessionContext& context,
                                                  std::string_view url) {
  return fetch_manifest(manifest_source(context), url);
}

}  // namespace mh::game
