// The built-in root certificates: the PEM bundle named at configure time
// (Debian's ca-certificates by default), assembled into the binary as it is.

#include <string_view>

#include "net/http.hpp"

#ifndef MH_CA_BUNDLE_PATH
#error "MH_CA_BUNDLE_PATH names the PEM bundle to embed"
#endif

__asm__(
    ".pushsection .rodata\n"
    ".global mh_ca_bundle_begin\n"
    "mh_ca_bundle_begin:\n"
    ".incbin \"" MH_CA_BUNDLE_PATH
    "\"\n"
    ".global mh_ca_bundle_end\n"
    "mh_ca_bundle_end:\n"
    ".popsection\n");

extern "C" const char mh_ca_bundle_begin[];
extern "C" const char mh_ca_bundle_end[];

namespace mh::net {

std::string_view builtin_root_certificates() {
  return {mh_ca_bundle_begin, static_cast<std::size_t>(mh_ca_bundle_end - mh_ca_bundle_begin)};
}

}  // namespace mh::net
