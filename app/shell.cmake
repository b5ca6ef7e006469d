# The desktop shell: library corvane_shell, the executables corvane-desktop and corvane-desktop-e2e,
# the shell's tests and the staged tree (build/stage by default).
pkg_check_modules(SHELL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(SHELL_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_package(nlohmann_json REQUIRED)

set(SHELL_SRC ${CMAKE_CURRENT_SOURCE_DIR}/src)

# Brotli-compresses a page folder into a library of its own. The packer runs on every build and
# rewrites its outputs only when the folder changed, so it needs no list of the folder's files.
add_executable(corvane-embed-assets ${SHELL_SRC}/embed_assets/embed_assets_main.cpp)
target_link_libraries(corvane-embed-assets PRIVATE PkgConfig::SHELL_BROTLI)
function(corvane_shell_asset_library name folder)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  set(blob ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin)
  add_custom_target(${name}_embed
    COMMAND corvane-embed-assets ${folder} ${source} ${blob}
    BYPRODUCTS ${source} ${blob}
    COMMENT "Embedding the pages of ${folder}")
  if(ARGN)
    add_dependencies(${name}_embed ${ARGN})
  endif()
  add_library(${name} STATIC ${source})
  target_include_directories(${name} PRIVATE ${SHELL_SRC})
  add_dependencies(${name} ${name}_embed)
endfunction()

# The application embeds the web UI's build output (ui/ui.cmake).
corvane_shell_asset_library(corvane_shell_assets ${CORVANE_UI_DIST_DIR} corvane_ui)

file(GLOB CORVANE_SHELL_SOURCES CONFIGURE_DEPENDS ${SHELL_SRC}/shell/*.cpp ${SHELL_SRC}/service_mode/*.cpp)
# Each executable links its own configuration record and its own platform services.
# The shell's tests link the stub; the executables the real installer, tray and updater.
list(FILTER CORVANE_SHELL_SOURCES EXCLUDE REGEX "/shell/(app_config|platform_services|platform_services_stub)\\.cpp$")
set(CORVANE_SHELL_PLATFORM_SOURCES ${SHELL_SRC}/shell/platform_services.cpp)

add_library(corvane_shell STATIC ${CORVANE_SHELL_SOURCES})
corvane_unity_batches(corvane_shell)
target_include_directories(corvane_shell PUBLIC ${SHELL_SRC})
target_link_libraries(corvane_shell PUBLIC corvane_engine PkgConfig::SHELL_GTK PkgConfig::SHELL_BROTLI
  nlohmann_json::nlohmann_json)
if(CORVANE_SANITIZE)
  # WebKit and JavaScriptCore bind to the executable's copies of inline standard-library code (the
  # shared_ptr release path); the vptr check in those copies cannot see the library's own types
  # and reports every call as a fault.
  target_compile_options(corvane_shell PUBLIC -fno-sanitize=vptr)
endif()

function(corvane_shell_executable name assets)
  add_executable(${name} ${SHELL_SRC}/main.cpp ${SHELL_SRC}/shell/app_config.cpp ${CORVANE_SHELL_PLATFORM_SOURCES})
  target_link_libraries(${name} PRIVATE corvane_shell ${assets} corvane_app_services)
  # The embedded engine spawns the log relay from beside the executable.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:corvane-log-relay> $<TARGET_FILE_DIR:${name}>/
    VERBATIM)
  add_dependencies(${name} corvane-log-relay)
endfunction()

corvane_shell_executable(corvane-desktop corvane_shell_assets)
set(CORVANE_DEFAULT_MANIFEST_URL "" CACHE STRING "The manifest the shell offers a fresh installation")
target_compile_definitions(corvane-desktop PRIVATE
  CORVANE_DESKTOP_UPDATE_ENDPOINT="${CORVANE_UPDATE_FEED_URL}"
  CORVANE_DESKTOP_UPDATE_PUBKEY="${CORVANE_UPDATE_PUBLIC_KEY}"
  CORVANE_DESKTOP_DEFAULT_MANIFEST_URL="${CORVANE_DEFAULT_MANIFEST_URL}")

# The application's icon: the SVG and the PNG sizes rendered from it, in a hicolor theme of its own
# that the staged tree carries as share/icons (src/shell/app_icon.hpp).
find_program(CORVANE_RSVG_CONVERT rsvg-convert REQUIRED)
set(CORVANE_ICON_SVG ${CMAKE_CURRENT_SOURCE_DIR}/icons/corvane.svg)
set(CORVANE_ICON_DIR ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(CORVANE_ICON_FILES ${CORVANE_ICON_DIR}/hicolor/scalable/apps/corvane.svg)
add_custom_command(OUTPUT ${CORVANE_ICON_DIR}/hicolor/scalable/apps/corvane.svg
  COMMAND ${CMAKE_COMMAND} -E copy ${CORVANE_ICON_SVG} ${CORVANE_ICON_DIR}/hicolor/scalable/apps/corvane.svg
  DEPENDS ${CORVANE_ICON_SVG}
  VERBATIM)
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${CORVANE_ICON_DIR}/hicolor/${size}x${size}/apps/corvane.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_ICON_DIR}/hicolor/${size}x${size}/apps
    COMMAND ${CORVANE_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${CORVANE_ICON_SVG}
    DEPENDS ${CORVANE_ICON_SVG}
    COMMENT "Rendering the application's icon at ${size} px"
    VERBATIM)
  list(APPEND CORVANE_ICON_FILES ${png})
endforeach()
add_custom_target(corvane_icons DEPENDS ${CORVANE_ICON_FILES})

# The staged tree: bin/ (the shell and its log relay), the resource directory lib/corvane, the
# application's icon theme share/icons and the engine executable in the build's layout beside them.
set(CORVANE_STAGE_DIR ${CMAKE_BINARY_DIR}/stage CACHE PATH "Where the runnable application tree is staged")
add_custom_target(corvane_stage ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_STAGE_DIR}/bin ${CORVANE_STAGE_DIR}/lib/corvane
    ${CORVANE_STAGE_DIR}/binaries
  COMMAND ${CMAKE_COMMAND} -DFROM=$<TARGET_FILE:corvane-desktop> -DTO=${CORVANE_STAGE_DIR}/bin/corvane-desktop
    -P ${PROJECT_SOURCE_DIR}/cmake/stage_file.cmake
  COMMAND ${CMAKE_COMMAND} -DFROM=$<TARGET_FILE:corvane-log-relay> -DTO=${CORVANE_STAGE_DIR}/bin/corvane-log-relay
    -P ${PROJECT_SOURCE_DIR}/cmake/stage_file.cmake
  COMMAND ${CMAKE_COMMAND} -DFROM=$<TARGET_FILE:corvane>
    -DTO=${CORVANE_STAGE_DIR}/binaries/corvane-x86_64-unknown-linux-gnu -P ${PROJECT_SOURCE_DIR}/cmake/stage_file.cmake
  COMMAND ${CMAKE_COMMAND} -DFROM=$<TARGET_FILE:corvane-log-relay>
    -DTO=${CORVANE_STAGE_DIR}/binaries/corvane-log-relay -P ${PROJECT_SOURCE_DIR}/cmake/stage_file.cmake
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CORVANE_ICON_DIR} ${CORVANE_STAGE_DIR}/share/icons
  DEPENDS corvane-desktop corvane corvane-log-relay corvane_icons
  COMMENT "Staging the application in ${CORVANE_STAGE_DIR}"
  VERBATIM)

if(CORVANE_TESTS)
  find_package(GTest REQUIRED)

  # The shell's own test page: the bridge as a page sees it, and a page download. The shell's
  # tests link it too; the web UI has browser tests of its own.
  corvane_shell_asset_library(corvane_shell_test_assets ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/ui)

  # Test settings: the default manifest and the update feed on loopback fixtures that the E2E
  # scenarios serve in their own network namespace. corvane-desktop-e2e shows the real web UI,
  # corvane-desktop-bridge-e2e the test page.
  set(CORVANE_E2E_FIXTURE_PORT 7391)
  corvane_shell_executable(corvane-desktop-e2e corvane_shell_assets)
  corvane_shell_executable(corvane-desktop-bridge-e2e corvane_shell_test_assets)
  foreach(e2e_shell corvane-desktop-e2e corvane-desktop-bridge-e2e)
    target_compile_definitions(${e2e_shell} PRIVATE
      CORVANE_DESKTOP_DEFAULT_MANIFEST_URL="http://127.0.0.1:${CORVANE_E2E_FIXTURE_PORT}/corvane/manifests/corvane.json"
      CORVANE_DESKTOP_UPDATE_ENDPOINT="http://127.0.0.1:${CORVANE_E2E_FIXTURE_PORT}/corvaneapp/desktop/{{target}}_{{arch}}/latest.json")
  endforeach()

  file(GLOB CORVANE_SHELL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/*_test.cpp)
  add_executable(corvane_shell_tests ${CORVANE_SHELL_TEST_SOURCES} ${SHELL_SRC}/shell/app_config.cpp
    ${SHELL_SRC}/shell/platform_services_stub.cpp)
  target_link_libraries(corvane_shell_tests PRIVATE corvane_shell corvane_shell_test_assets GTest::gtest GTest::gmock
    GTest::gtest_main)
  corvane_unity_batches(corvane_shell_tests)
  corvane_test_code(corvane_shell_tests)
  corvane_discover_test_suites(corvane_shell_tests)

  # Sends WM_DELETE_WINDOW to a window, as a window manager's close button does.
  pkg_check_modules(SHELL_X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(corvane-wm-close ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/wm_close.cpp)
  target_link_libraries(corvane-wm-close PRIVATE PkgConfig::SHELL_X11)

  # A StatusNotifierWatcher and tray host of our own on a private session bus, for the tray scenario.
  pkg_check_modules(SHELL_GIO REQUIRED IMPORTED_TARGET gio-2.0 gdk-pixbuf-2.0)
  add_executable(corvane-fake-tray-host ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/fake_tray_host.cpp)
  target_link_libraries(corvane-fake-tray-host PRIVATE PkgConfig::SHELL_GIO)

  # Each scenario runs under Xvfb in a network namespace of its own (ports 7340 and 7333 are fixed).
  foreach(scenario fresh_start_confirm_exit sigint second_launch data_dir_is_file data_folder_in_use api_port_taken
      external_service bridge_and_download)
    add_test(NAME desktop_e2e_${scenario}
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/desktop_e2e.sh ${scenario})
    set_tests_properties(desktop_e2e_${scenario} PROPERTIES TIMEOUT 600 ENVIRONMENT
      "CORVANE_DESKTOP=$<TARGET_FILE:corvane-desktop-e2e>;CORVANE_DESKTOP_BRIDGE_PAGE=$<TARGET_FILE:corvane-desktop-bridge-e2e>;CORVANE_WM_CLOSE=$<TARGET_FILE:corvane-wm-close>;CORVANE_TEST_CHILD=$<TARGET_FILE:test_child>;CORVANE_ENGINE=$<TARGET_FILE:corvane>;CORVANE_E2E_FIXTURE_PORT=${CORVANE_E2E_FIXTURE_PORT}")
  endforeach()

  # The staged tree's shell with its tray on a private session bus, seen through the fake host.
  add_test(NAME desktop_e2e_tray_over_session_bus
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/desktop_e2e.sh tray_over_session_bus)
  set_tests_properties(desktop_e2e_tray_over_session_bus PROPERTIES TIMEOUT 600 ENVIRONMENT
    "CORVANE_DESKTOP=${CORVANE_STAGE_DIR}/bin/corvane-desktop;CORVANE_STAGE_DIR=${CORVANE_STAGE_DIR};CORVANE_FAKE_TRAY_HOST=$<TARGET_FILE:corvane-fake-tray-host>;CORVANE_WM_CLOSE=$<TARGET_FILE:corvane-wm-close>;CORVANE_TEST_CHILD=$<TARGET_FILE:test_child>;CORVANE_E2E_FIXTURE_PORT=${CORVANE_E2E_FIXTURE_PORT}")
endif()
