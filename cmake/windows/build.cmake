# The Windows build: the core modules that are ported so far, the platform's
# Windows implementations and their tests, run under Wine by CTest.
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED CONFIG)
enable_testing()

add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00)

# The core from its own folders, their Windows sources chosen there.
find_package(PkgConfig REQUIRED)
add_subdirectory(launcher/core)
# curl names brotli's common part before its decoder; static linking needs it after too.
target_link_libraries(mh_core PUBLIC ws2_32 mswsock "${MH_WIN_DEPS}/lib/libbrotlicommon.a")
# The JSON reader converts numbers in the C locale through POSIX's per-call
# locale; on Windows the C runtime's own locale objects stand in for it.
set_source_files_properties(launcher/core/base/json.cpp TARGET_DIRECTORY mh_core
  PROPERTIES COMPILE_OPTIONS "-include;${PROJECT_SOURCE_DIR}/launcher/core/platform/win32/posix_locale.hpp")

add_subdirectory(tests/platform/win32)
include(GoogleTest)

# The core modules ported so far, tested under Wine. The fixture's link is the
# host's symbolic link to a folder, which Wine shows as a reparse point (its
# CreateSymbolicLinkW makes nothing, it sets no junction, and a link to a file
# it shows as a plain file).
set(_mh_links "${CMAKE_BINARY_DIR}/link-fixture")
file(REMOVE_RECURSE "${_mh_links}")
file(MAKE_DIRECTORY "${_mh_links}/real")
file(WRITE "${_mh_links}/real/file.txt" "the real file\n")
file(CREATE_LINK real "${_mh_links}/folder-link" SYMBOLIC)
add_executable(win32_core_test
  tests/base/fd_win32_test.cpp
  tests/files/safe_join_test.cpp)
target_include_directories(win32_core_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(win32_core_test PRIVATE MH_LINK_FIXTURE="Z:${_mh_links}")
target_link_libraries(win32_core_test PRIVATE mh_core GTest::gtest GTest::gtest_main)
gtest_discover_tests(win32_core_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  NO_PRETTY_VALUES PROPERTIES TIMEOUT 120)

# The core's own module tests, on the Windows build under Wine. The cases a
# system cannot hold are left out by the conditions in tests/support/temp_dir.hpp.
add_executable(win32_core_modules_test
  tests/support/host_command.cpp
  tests/support/temp_dir.cpp
  tests/files/archive_test.cpp
  tests/files/flush_test.cpp
  tests/files/hash_test.cpp
  tests/files/pack_scan_test.cpp
  tests/files/replace_test.cpp
  tests/files/tree_test.cpp
  tests/game/java_command_test.cpp
  tests/game/manifest_test.cpp
  tests/game/private_file_win32_test.cpp
  tests/game/status_test.cpp
  tests/logs/game_log_test.cpp
  tests/logs/screenshots_test.cpp
  tests/online/ping_test.cpp
  tests/store/data_folder_test.cpp
  tests/store/player_name_test.cpp
  tests/store/store_test.cpp)
target_include_directories(win32_core_modules_test PRIVATE
  ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(win32_core_modules_test PRIVATE MH_SOURCE_DIR="Z:${PROJECT_SOURCE_DIR}")
target_link_libraries(win32_core_modules_test PRIVATE mh_core GTest::gtest GTest::gmock
  GTest::gtest_main)
# One CTest test for the whole program: each Wine start costs about a second,
# so a start per case (and one more to list them) would make this step minutes
# long. A failing case is named in the test's output.
# The helper beside it (tests/world/wine-host.mjs) runs the host's tools that
# build the archives the tests read.
find_program(MH_NODE node REQUIRED)
set(MH_WINE_HOST ${MH_NODE} ${PROJECT_SOURCE_DIR}/tests/world/wine-host.mjs
  ${PROJECT_SOURCE_DIR}/scripts/wine-test)
add_test(NAME win32_core_modules
  COMMAND ${MH_WINE_HOST} $<TARGET_FILE:win32_core_modules_test> --gtest_brief=1)
set_tests_properties(win32_core_modules PROPERTIES TIMEOUT 300)

# The tests against the test world: the helper beside the Wine program starts
# each suite's world on the host (Node) and ends it. One CTest test per program.
add_library(mh_test_world_win STATIC
  tests/net/test_world.cpp
  tests/support/host_command.cpp
  tests/support/temp_dir.cpp)
target_include_directories(mh_test_world_win PUBLIC
  ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/net ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(mh_test_world_win PUBLIC MH_SOURCE_DIR="Z:${PROJECT_SOURCE_DIR}"
  PRIVATE MH_WORLD_CA_CACHE="${CMAKE_BINARY_DIR}/test-world-ca")
target_link_libraries(mh_test_world_win PUBLIC mh_core GTest::gtest GTest::gmock)

# The HTTP client, the retrying GET and the download engine.
add_executable(win32_net_test
  tests/net/download_test.cpp
  tests/net/fetch_test.cpp
  tests/net/http_post_test.cpp
  tests/net/http_test.cpp
  tests/net/progress_test.cpp
  tests/support/fake_shell.cpp)
target_link_libraries(win32_net_test PRIVATE mh_test_world_win mh_app GTest::gtest_main)
# In a few entries that run side by side: the client's own cases, the rest,
# and the bodies of hundreds of MiB, which take a minute under Wine.
set(_mh_net_client "HttpClientTest.*:*RefusedScheme*:*BodyCap*:*DeclaredSize*:HttpPost.*:UrlOrigins.*")
set(_mh_net_300 "DownloadTest.ABodyOf300Mebibytes*")
set(_mh_net_streams "DownloadTest.AnEndlessBody*:DownloadTest.AGzipBomb*")
add_test(NAME win32_net_client COMMAND ${MH_WINE_HOST} $<TARGET_FILE:win32_net_test>
  --gtest_brief=1 --gtest_filter=${_mh_net_client})
add_test(NAME win32_net_downloads COMMAND ${MH_WINE_HOST} $<TARGET_FILE:win32_net_test>
  --gtest_brief=1 --gtest_filter=-${_mh_net_client}:${_mh_net_300}:${_mh_net_streams})
add_test(NAME win32_net_large_body COMMAND ${MH_WINE_HOST} $<TARGET_FILE:win32_net_test>
  --gtest_brief=1 --gtest_filter=${_mh_net_300})
add_test(NAME win32_net_endless_streams COMMAND ${MH_WINE_HOST} $<TARGET_FILE:win32_net_test>
  --gtest_brief=1 --gtest_filter=${_mh_net_streams})
set_tests_properties(win32_net_client win32_net_downloads win32_net_large_body
  win32_net_endless_streams PROPERTIES TIMEOUT 600)

# The content sync, the catalogue, the site account and the skin.
add_executable(win32_world_test
  tests/game/content_sync_test.cpp
  tests/online/auth_test.cpp
  tests/online/installed_test.cpp
  tests/online/modrinth_test.cpp
  tests/online/playermods_test.cpp
  tests/online/skin_test.cpp)
target_link_libraries(win32_world_test PRIVATE mh_test_world_win GTest::gtest_main)
# The content sync, its pack archive of 300 MiB, and the rest, side by side.
set(_mh_world_sync "ContentSyncTest.*")
set(_mh_world_300 "ContentSyncTest.APackArchiveOf300Mebibytes*")
add_test(NAME win32_content_sync COMMAND ${MH_WINE_HOST} $<TARGET_FILE:win32_world_test>
  --gtest_brief=1 --gtest_filter=${_mh_world_sync}:-${_mh_world_300})
add_test(NAME win32_content_sync_large_pack COMMAND ${MH_WINE_HOST}
  $<TARGET_FILE:win32_world_test> --gtest_brief=1 --gtest_filter=${_mh_world_300})
add_test(NAME win32_catalogue_and_account COMMAND ${MH_WINE_HOST} $<TARGET_FILE:win32_world_test>
  --gtest_brief=1 --gtest_filter=-${_mh_world_sync})
set_tests_properties(win32_content_sync win32_content_sync_large_pack win32_catalogue_and_account
  PROPERTIES TIMEOUT 300)

# The command bodies through the dispatcher, against the host's test worlds.
# The play, check-status, quick and self-update commands' tests are in
# programs of their own, below.
add_executable(win32_commands_test
  tests/commands/account_commands_test.cpp
  tests/commands/catalogue_commands_test.cpp
  tests/commands/online_commands_test.cpp
  tests/commands/skin_command_test.cpp
  tests/support/fake_shell.cpp)
target_link_libraries(win32_commands_test PRIVATE mh_test_world_win mh_app GTest::gtest_main)
add_test(NAME win32_commands
  COMMAND ${MH_WINE_HOST} $<TARGET_FILE:win32_commands_test> --gtest_brief=1)
set_tests_properties(win32_commands PROPERTIES TIMEOUT 600)

# The self-update hand-over to the Windows installer, with its test beside the
# echo child that stands in for the installer.
add_library(mh_updater_win STATIC
  src/updater/installer_command.cpp
  src/updater/installer_win32.cpp
  src/updater/update_manifest.cpp)
target_include_directories(mh_updater_win PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(mh_updater_win PUBLIC mh_core)
add_executable(win32_updater_test
  tests/updater/installer_command_test.cpp
  tests/updater/installer_win32_test.cpp)
target_include_directories(win32_updater_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(win32_updater_test PRIVATE mh_updater_win GTest::gtest GTest::gtest_main)
add_dependencies(win32_updater_test echo_args)
set_target_properties(win32_updater_test PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/platform/win32)
# One CTest test for the program, as for the others: a Wine start per case
# would cost a second each.
add_test(NAME win32_updater COMMAND win32_updater_test --gtest_brief=1)
set_tests_properties(win32_updater PROPERTIES TIMEOUT 120)

# The crash report from an unhandled-exception filter, tested through a child
# that faults, panics or lets an exception escape.
add_library(mh_panic_win STATIC src/app/crash_report.cpp src/app/panic.cpp
  src/app/panic_win32.cpp)
target_include_directories(mh_panic_win PUBLIC ${PROJECT_SOURCE_DIR}/src)
add_executable(crash_child tests/app/crash_child.cpp)
target_link_libraries(crash_child PRIVATE mh_panic_win)
add_executable(win32_panic_test tests/app/panic_win32_test.cpp)
target_include_directories(win32_panic_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(win32_panic_test PRIVATE mh_core GTest::gtest GTest::gtest_main)
add_dependencies(win32_panic_test crash_child)
set_target_properties(crash_child win32_panic_test PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/app)
gtest_discover_tests(win32_panic_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  NO_PRETTY_VALUES PROPERTIES TIMEOUT 120)

# The presence loop, its frames and its transport over named pipes: the chat
# client is the host's test world, whose loopback ports this program relays
# its own pipes to (tests/online/chat_peer_win32.cpp). One CTest test.
add_executable(win32_presence_test
  tests/online/chat_peer_win32.cpp
  tests/online/presence_test.cpp
  tests/online/presence_transport_win32_test.cpp)
target_link_libraries(win32_presence_test PRIVATE mh_test_world_win GTest::gtest_main)
add_test(NAME win32_presence
  COMMAND ${MH_WINE_HOST} $<TARGET_FILE:win32_presence_test> --gtest_brief=1)
set_tests_properties(win32_presence PROPERTIES TIMEOUT 300)
# A quit asks the page's browser window to close (tests/shell/app_window_win32_test.cpp):
# the stand-in browser makes a window, which Wine does only on a display, so
# these cases run apart, under Xvfb with a Wine server of their own.
add_test(NAME win32_app_window_close COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-test --display
  $<TARGET_FILE:win32_app_test> --gtest_brief=1 --gtest_filter=AppWindowClose.*)
set_tests_properties(win32_app_window_close PROPERTIES TIMEOUT 120)

# The play command against the stand-in javaw.exe (built in app.cmake) as the
# runtime's java executable: its own file also stands for the loader's jar, as
# it reads no class path. The served launcher's cases start the Windows
# launcher as a Wine process of its own, so the entry holds the instance lock.
add_executable(win32_play_test
  tests/commands/play_commands_test.cpp
  tests/support/fake_shell.cpp)
target_link_libraries(win32_play_test PRIVATE mh_test_world_win mh_app ntdll GTest::gtest_main)
target_compile_definitions(win32_play_test PRIVATE
  MH_JDK_JAVA="Z:$<TARGET_FILE:java_standin>" MH_STAND_IN_JAR="Z:$<TARGET_FILE:java_standin>"
  MH_LAUNCHER_EXE="Z:$<TARGET_FILE:morvenhald-launcher>")
add_dependencies(win32_play_test java_standin morvenhald-launcher)
add_test(NAME win32_play_commands
  COMMAND ${MH_WINE_HOST} $<TARGET_FILE:win32_play_test> --gtest_brief=1)
set_tests_properties(win32_play_commands PROPERTIES TIMEOUT 300
  RESOURCE_LOCK morvenhald-launcher-instance
  ENVIRONMENT "MH_WORLD_WINDOWS_JAVA=$<TARGET_FILE:java_standin>")

# The session against the test world, its runtime archive holding the stand-in
# javaw.exe (the world is told by MH_WORLD_WINDOWS_JAVA).
add_executable(win32_session_test tests/game/session_test.cpp)
target_link_libraries(win32_session_test PRIVATE mh_test_world_win GTest::gtest_main)
add_dependencies(win32_session_test java_standin)
add_test(NAME win32_session
  COMMAND ${MH_WINE_HOST} $<TARGET_FILE:win32_session_test> --gtest_brief=1)
set_tests_properties(win32_session PROPERTIES TIMEOUT 300
  ENVIRONMENT "MH_WORLD_WINDOWS_JAVA=$<TARGET_FILE:java_standin>")

# The check-status, quick and self-update commands through the dispatcher, and
# through the launcher serving as a process of its own
# (tests/shell/serving_launcher.hpp); the echo child stands in for the release's
# installer.
add_executable(win32_served_commands_test
  tests/commands/quick_commands_test.cpp
  tests/commands/status_commands_test.cpp
  tests/commands/update_commands_test.cpp
  tests/support/fake_shell.cpp)
target_link_libraries(win32_served_commands_test PRIVATE mh_test_world_win mh_app
  GTest::gtest_main)
# A second stand-in waits for the launcher to end and then replaces its file.
add_executable(installer_standin tests/commands/installer_standin_win32.cpp)
target_link_options(installer_standin PRIVATE -municode)
target_compile_definitions(win32_served_commands_test PRIVATE
  MH_LAUNCHER_EXE="Z:$<TARGET_FILE:morvenhald-launcher>"
  MH_INSTALLER_STANDIN="Z:$<TARGET_FILE:echo_args>"
  MH_REPLACING_INSTALLER="Z:$<TARGET_FILE:installer_standin>")
add_dependencies(win32_served_commands_test morvenhald-launcher echo_args installer_standin)
# Every launcher in one Wine prefix is one single instance: the entries that
# start launchers hold this lock, so none of them hands over to another's.
add_test(NAME win32_served_commands
  COMMAND ${MH_WINE_HOST} $<TARGET_FILE:win32_served_commands_test> --gtest_brief=1)
# A successful install ends the Windows launcher with code 0: a case that
# reached it inside the test program would end the program as if it had
# passed, so the entry passes only on gtest's closing line.
set_tests_properties(win32_served_commands PROPERTIES TIMEOUT 600
  RESOURCE_LOCK morvenhald-launcher-instance
  PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
  FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")

# The core's, the configuration's, the game's, the application's and the
# updater's pure module tests (nothing beyond the test program, files and
# loopback sockets), in one program and one CTest entry.
# Left to Linux by what they test: base/fd_test (descriptor-relative POSIX
# calls), the process tests spawn_test, planted_links_test, session_kill_test,
# self_update_test and startup_test, and the GTK window's gtk_* tests. The
# attacks on the serving launcher (shell/http_shell_attack_test) stay there too:
# each case sets the launcher's descriptor limits or reads its memory from
# /proc, which Windows has neither of.
add_executable(win32_units_test
  tests/base/error_test.cpp
  tests/base/install_settings_test.cpp
  tests/base/json_test.cpp
  tests/base/lines_test.cpp
  tests/base/tasks_test.cpp
  tests/base/unicode_test.cpp
  tests/config/app_context_test.cpp
  tests/config/asset_table_test.cpp
  tests/game/game_downloads_test.cpp
  tests/game/game_files_test.cpp
  tests/game/metadata_test.cpp
  tests/game/watcher_test.cpp
  tests/app/crash_report_test.cpp
  tests/app/dispatcher_test.cpp
  tests/app/startup_environment_test.cpp
  tests/shell/event_drain_test.cpp
  tests/updater/minisign_test.cpp
  tests/updater/update_manifest_test.cpp
  tests/support/fake_shell.cpp
  tests/support/host_command.cpp
  tests/support/temp_dir.cpp)
target_include_directories(win32_units_test PRIVATE
  ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(win32_units_test PRIVATE MH_SOURCE_DIR="Z:${PROJECT_SOURCE_DIR}")
target_link_libraries(win32_units_test PRIVATE mh_app GTest::gtest GTest::gmock
  GTest::gtest_main)
# The child the game's watcher waits for (tests/support/sleeping_child.hpp).
add_executable(sleep_child tests/support/sleep_child_win32.cpp)
target_link_options(sleep_child PRIVATE -municode)
target_compile_definitions(win32_units_test PRIVATE MH_SLEEP_CHILD="Z:$<TARGET_FILE:sleep_child>")
add_dependencies(win32_units_test sleep_child)
# The blocking pool's case starts its 512 threads at once, which under Wine
# takes seconds: beside other Wine programs the first ones stop waiting for the
# last, so it runs alone.
set(_mh_units_alone "Tasks.BlockingStepsDoNotHoldUpEachOther")
add_test(NAME win32_units COMMAND ${MH_WINE_HOST} $<TARGET_FILE:win32_units_test> --gtest_brief=1
  --gtest_filter=-${_mh_units_alone})
add_test(NAME win32_units_blocking_pool COMMAND ${MH_WINE_HOST} $<TARGET_FILE:win32_units_test>
  --gtest_brief=1 --gtest_filter=${_mh_units_alone})
set_tests_properties(win32_units win32_units_blocking_pool PROPERTIES TIMEOUT 300)
set_tests_properties(win32_units_blocking_pool PROPERTIES RUN_SERIAL TRUE)
# The updater against the test world's update host, in the world program's
# catalogue-and-account entry.
target_sources(win32_world_test PRIVATE tests/updater/updater_test.cpp)
target_link_libraries(win32_world_test PRIVATE mh_app)

# The application and its executable (cmake/windows/app.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/app.cmake)
