// A later copy for the single-instance tests: claims the scope given first and
// hands over the remaining arguments with its working folder. Exits 0 when it
// handed over, 3 when it became the first copy, 4 when the running copy could
// not be reached, 5 on an error.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/single_instance.hpp"
#include "platform/win32/text.hpp"

int wmain(int argc, wchar_t** argv) {
  using namespace mh::platform;
  if (argc < 2) return 5;
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) args.push_back(win32::narrow(argv[i]));
  wchar_t folder[MAX_PATH * 4];
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
  const InstanceHandover mine{args, win32::narrow({folder, length})};
  auto claim = win32::claim_single_instance(win32::narrow(argv[1]), mine);
  if (!claim) {
    std::fprintf(stderr, "%s\n", claim.error().c_str());
    return 5;
  }
  if (std::holds_alternative<HandedOver>(*claim)) return 0;
  if (const auto* unreachable = std::get_if<Unreachable>(&*claim)) {
    std::fprintf(stderr, "%s\n", unreachable->reason.c_str());
    return 4;
  }
  return 3;
}
