// The built-in root certificates: the PEM bundle named at configure time
// (Debian's ca-certificates by default), assembled into the binary as it is.

#include <string_view>

#include "net/http.hpp"

#ifndef MH_CA_BUNDLE_PATH
#error "MH_CA_BUNDLE_PATH names the PEM bundle to embed"
#endif

// PE has no section stack: the bundle goes into read-only data and the
// assembler is sent back to code after it.
#ifdef _WIN32
#define MH_BUNDLE_SECTION ".section .rdata,\"dr\"\n"
#define MH_BUNDLE_SECTION_END ".text\n"
#else
#define MH_BUNDLE_SECTION ".pushsection .rodata\n"
#define MH_BUNDLE_SECTION_END ".popsection\n"
#endif

__asm__(MH_BUNDLE_SECTION
        ".global mh_ca_bundle_begin\n"
        "mh_ca_bundle_begin:\n"
        ".incbin \"" MH_CA_BUNDLE_PATH
        "\"\n"
        ".global mh_ca_bundle_end\n"
        "mh_ca_bundle_end:\n" MH_BUNDLE_SECTION_END);

extern "C" const char mh_ca_bundle_begin[];
extern "C" const char mh_ca_bundle_end[];

namespace mh::net {

std::string_view builtin_root_certificates() {
  return {mh_ca_bundle_begin, static_cast<std::size_t>(mh_ca_bundle_end - mh_ca_bundle_begin)};
}

}  // namespace mh::net
