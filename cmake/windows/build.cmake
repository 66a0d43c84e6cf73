# The Windows build: the core modules that are ported so far, the platform's
# Windows implementations and their tests, run under Wine by CTest.
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED CONFIG)
enable_testing()

add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00)

add_library(mh_core STATIC)
target_include_directories(mh_core PUBLIC
  ${PROJECT_SOURCE_DIR}/launcher/core
  ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(mh_core PUBLIC OpenSSL::Crypto Threads::Threads Boost::headers
  nlohmann_json::nlohmann_json ws2_32 mswsock)

add_subdirectory(launcher/core/base)
# Descriptor-relative file access is Linux's; its Windows form comes with the file layer.
set_source_files_properties(launcher/core/base/fd.cpp TARGET_DIRECTORY mh_core
  PROPERTIES HEADER_FILE_ONLY ON)
# The JSON reader converts numbers in the C locale through POSIX's per-call
# locale; on Windows the C runtime's own locale objects stand in for it.
set_source_files_properties(launcher/core/base/json.cpp TARGET_DIRECTORY mh_core
  PROPERTIES COMPILE_OPTIONS "-include;${PROJECT_SOURCE_DIR}/launcher/core/platform/win32/posix_locale.hpp")
# The chat client's frames, for the presence transport.
target_sources(mh_core PRIVATE launcher/core/online/presence.cpp)
add_subdirectory(launcher/core/platform/win32)

add_subdirectory(tests/platform/win32)
