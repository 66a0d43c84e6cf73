// Sleeps the seconds its one argument gives (a decimal, as "0.3"), then ends
// with code 0: the Windows form of `sh -c "sleep N"` in the tests.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const double seconds = std::wcstod(argv[1], nullptr);
  ::Sleep(static_cast<DWORD>(seconds * 1000.0));
  return 0;
}
