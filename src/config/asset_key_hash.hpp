#pragma once
// The key hash of the asset table's perfect-hash index. Header-only so that the
// build-time generator and the launcher compute exactly the same value.

#include <cstdint>
#include <string_view>

namespace mh::app::detail {

// splitmix64's finaliser: spreads every input bit over the low bits the index uses.
constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// FNV-1a over the key, started from a seed-dependent basis.
constexpr std::uint64_t seeded_key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(seed);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return mix64(h);
}

}  // namespace mh::app::detail
