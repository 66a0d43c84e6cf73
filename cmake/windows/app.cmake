# The application on Windows, from the same sources as on Linux: the page
# embedded, start-up, the dispatcher and commands, the HTTP shell with the
# browser's app window in place of the web view, the self-updater; then
# morvenhald-launcher.exe.
find_library(MH_BROTLIDEC brotlidec REQUIRED)
find_library(MH_BROTLICOMMON brotlicommon REQUIRED)

include(${PROJECT_SOURCE_DIR}/cmake/embed_ui.cmake)

add_library(mh_app STATIC ${MH_EMBEDDED_ASSETS_SOURCE})
target_include_directories(mh_app PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(mh_app PUBLIC mh_core Threads::Threads Boost::headers
  ${MH_BROTLIDEC} ${MH_BROTLICOMMON} ws2_32 mswsock)
add_subdirectory(src/app)
add_subdirectory(src/commands)
add_subdirectory(src/config)
add_subdirectory(src/shell)
add_subdirectory(src/updater)

# A console program, so that --serve prints its serving line and Wine runs it
# headless; the browser window is a process of its own.
add_executable(morvenhald-launcher src/main.cpp)
target_link_libraries(morvenhald-launcher PRIVATE mh_app)
set_target_properties(morvenhald-launcher PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Until the core's records and sessions build for Windows the executable cannot
# link; it is then built only when asked for by name.
get_target_property(_mh_core_sources mh_core SOURCES)
list(FILTER _mh_core_sources INCLUDE REGEX "store/store\\.cpp$")
if(NOT _mh_core_sources)
  set_target_properties(morvenhald-launcher PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()

# The application's tests under Wine: the HTTP shell (the same test as on
# Linux), the asset scope on Windows paths and the browser window, started
# with the echo child standing in for the browser.
find_library(MH_BROTLIENC brotlienc REQUIRED)
add_executable(win32_app_test
  tests/app/startup_win32_test.cpp
  tests/shell/app_window_test.cpp
  tests/shell/app_window_win32_test.cpp
  tests/shell/asset_scope_win32_test.cpp
  tests/shell/http_shell_test.cpp
  tests/support/temp_dir.cpp)
target_include_directories(win32_app_test PRIVATE
  ${PROJECT_SOURCE_DIR}/tests
  ${PROJECT_SOURCE_DIR}/tests/support
  ${PROJECT_SOURCE_DIR}/tests/platform/win32)
target_compile_definitions(win32_app_test PRIVATE MH_LINK_FIXTURE="Z:${_mh_links}")
target_link_libraries(win32_app_test PRIVATE mh_app ${MH_BROTLIENC} GTest::gtest GTest::gtest_main)
# Started as the launcher is, to show how start-up reads its arguments and environment.
add_executable(startup_child_win32 tests/app/startup_child_win32.cpp)
target_link_libraries(startup_child_win32 PRIVATE mh_app)
# The launcher, its browser and the browser's renderer in the window's lifetime tests.
add_executable(app_window_child_win32 tests/shell/app_window_child_win32.cpp)
target_link_libraries(app_window_child_win32 PRIVATE mh_app)
add_dependencies(win32_app_test echo_args startup_child_win32 app_window_child_win32)
set_target_properties(win32_app_test startup_child_win32 app_window_child_win32 PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/platform/win32)
# The cases that open hundreds of connections or fill socket buffers run alone:
# beside a handful of other Wine programs their two-second reads give out.
# The drop of a subscriber that stopped reading is left to Linux: under Wine a
# peer that reads nothing does not reliably hold back the overlapped sends.
# The window's close on a quit runs apart, on a display (build.cmake).
set(_mh_heavy_shell_cases "*TwoThousand*:*FiveHundred*:*FloodOf*")
gtest_discover_tests(win32_app_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  TEST_FILTER "-${_mh_heavy_shell_cases}:*FallsBehind*:AppWindowClose.*" NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 120)
gtest_discover_tests(win32_app_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  TEST_FILTER "${_mh_heavy_shell_cases}" NO_PRETTY_VALUES PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)

# The Java runtime's javaw.exe in the Windows journey: a small program that
# stands in for the game (e2e/windows_play.test.mjs packs it into the runtime
# archive the test world serves).
add_executable(java_standin tests/world/stand-in-game/java_standin_win32.cpp)
target_link_options(java_standin PRIVATE -municode -mwindows)
target_link_libraries(java_standin PRIVATE bcrypt shell32)
set_target_properties(java_standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
