// Feeds arbitrary bytes to the strict reader and the record binder: neither may
// crash, and whatever reads must write out and read back to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/codec.hpp"
#include "store/store.hpp"

namespace {

template <class T>
void round_trip(std::string_view document) {
  auto record = mh::json::read<T>(document);
  if (!record) return;
  const std::string written = mh::json::pretty(mh::json::to_json(*record));
  auto again = mh::json::read<T>(written);
  if (!again || !(*again == *record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  (void)mh::json::parse(document);
  (void)mh::json::parse(document, mh::json::Limits{.allow_duplicate_keys = true});
  round_trip<mh::Settings>(document);
  round_trip<mh::Account>(document);
  round_trip<mh::InstallState>(document);
  return 0;
}
