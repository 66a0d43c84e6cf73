// A child for the crash report tests: installs the panic hook with its report
// in the folder named by its first argument, then fails as the second says.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "app/panic.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  mh::app::set_report_folder(argv[1]);
  mh::app::install_panic_hook();
  const std::string_view how = argv[2];
  if (how == "access") {
    volatile std::uintptr_t nowhere = 0x10;
    *reinterpret_cast<volatile int*>(nowhere) = 1;
  } else if (how == "panic") {
    mh::app::panic("the pack table is inconsistent");
  } else if (how == "throw") {
    throw std::runtime_error("the socket went away");
  }
  return 0;
}
