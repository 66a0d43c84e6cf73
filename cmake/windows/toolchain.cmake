# Cross-compiling for 64-bit Windows with Debian's mingw-w64 compiler, posix
# thread model (the win32 model has no std::thread). The dependencies come from
# the prefix scripts/windows-deps builds, keyed by the digest of deps.pins.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MH_WIN_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MH_WIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MH_WIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MH_WIN_TRIPLE}-windres)

if(NOT MH_WIN_DEPS)
  file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/deps.pins" _mh_pins_digest)
  string(SUBSTRING "${_mh_pins_digest}" 0 16 _mh_deps_key)
  if(DEFINED ENV{MH_WIN_DEPS_CACHE})
    set(_mh_deps_root "$ENV{MH_WIN_DEPS_CACHE}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_mh_deps_root "$ENV{XDG_CACHE_HOME}/morvenhald/win-deps")
  else()
    set(_mh_deps_root "$ENV{HOME}/.cache/morvenhald/win-deps")
  endif()
  set(MH_WIN_DEPS "${_mh_deps_root}/${_mh_deps_key}")
endif()
if(NOT EXISTS "${MH_WIN_DEPS}/.complete")
  message(FATAL_ERROR "The Windows dependencies are not built at ${MH_WIN_DEPS}: run scripts/windows-deps")
endif()
# Kept for try_compile, which reads this file again in a fresh project.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MH_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH "/usr/${MH_WIN_TRIPLE}" "${MH_WIN_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees the prefix's files alone, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${MH_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The prefix holds static libraries alone; FindOpenSSL then also names the
# Windows libraries OpenSSL needs (Winsock, the crypto API).
set(OPENSSL_USE_STATIC_LIBS TRUE)

# One executable that needs no DLL beside it: the C and C++ runtimes and the
# thread library are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Programs built here run under Wine on this machine (tests, the echo child).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-test")
