# The desktop shell's services: the OS-service installer, the tray and the updater, one static
# library the shell links, with their tests and benchmark.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
# The tray's StatusNotifierItem exports its menu through libdbusmenu-glib.
pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)

# The update feed and the key that signs its packages belong to the release build: none given,
# the updater is unavailable. The key is the base64 text of a minisign public-key file.
set(CORVANE_UPDATE_FEED_URL "" CACHE STRING
  "Update feed URL; {{target}} and {{arch}} are replaced by the platform words")
set(CORVANE_UPDATE_PUBLIC_KEY "" CACHE STRING "Base64 text of the minisign public-key file that signs updates")
set(CORVANE_APP_VERSION "1.1.1" CACHE STRING "The desktop application's version")

file(GLOB_RECURSE CORVANE_APP_SERVICES_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/src/service_installer/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/tray/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/updater/*.cpp)
add_library(corvane_app_services STATIC ${CORVANE_APP_SERVICES_SOURCES})
target_include_directories(corvane_app_services PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(corvane_app_services PUBLIC corvane_engine PkgConfig::SODIUM PkgConfig::GTK3 PkgConfig::DBUSMENU)
corvane_unity_batches(corvane_app_services)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/updater/build_settings.cpp PROPERTIES
  COMPILE_DEFINITIONS "CORVANE_UPDATE_FEED_URL=\"${CORVANE_UPDATE_FEED_URL}\";CORVANE_UPDATE_PUBLIC_KEY=\"${CORVANE_UPDATE_PUBLIC_KEY}\";CORVANE_APP_VERSION=\"${CORVANE_APP_VERSION}\"")

if(CORVANE_TESTS)
  find_package(GTest REQUIRED)
  file(GLOB_RECURSE CORVANE_APP_SERVICES_TEST_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/service_installer/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/tray/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/updater/*.cpp)
  add_executable(corvane_app_services_tests ${CORVANE_APP_SERVICES_TEST_SOURCES})
  target_include_directories(corvane_app_services_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(corvane_app_services_tests PRIVATE corvane_app_services corvane_test_support GTest::gtest
    GTest::gmock GTest::gtest_main)
  corvane_test_code(corvane_app_services_tests)
  find_program(CORVANE_MINISIGN minisign)
  find_program(CORVANE_SYSTEMD_ANALYZE systemd-analyze)
  target_compile_definitions(corvane_app_services_tests PRIVATE
    CORVANE_MINISIGN="${CORVANE_MINISIGN}" CORVANE_SYSTEMD_ANALYZE="${CORVANE_SYSTEMD_ANALYZE}")
  corvane_unity_batches(corvane_app_services_tests)
  corvane_discover_test_suites(corvane_app_services_tests)
endif()

# Registration check plus one probe, as the shell's start-up makes it, with the unit installed and
# the engine down. Built with the benchmarks, or on request in any build folder.
add_executable(service_check_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/service_check_bench.cpp)
target_link_libraries(service_check_bench PRIVATE corvane_app_services)
if(NOT CORVANE_BENCH)
  set_target_properties(service_check_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
