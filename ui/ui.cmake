# The web UI, built by Vite into ${CORVANE_UI_DIST_DIR} (index.html and assets/), which the desktop
# shell embeds. scripts/bootstrap installs ui/node_modules from the lock file.
set(CORVANE_UI_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CORVANE_UI_DIST_DIR ${CMAKE_BINARY_DIR}/ui/dist)

find_program(CORVANE_NPM npm REQUIRED)
file(GLOB_RECURSE CORVANE_UI_INPUTS CONFIGURE_DEPENDS
  ${CORVANE_UI_SOURCE_DIR}/src/* ${CORVANE_UI_SOURCE_DIR}/public/* ${CORVANE_UI_SOURCE_DIR}/build/*)
# Tests and their helpers are not part of the page.
list(FILTER CORVANE_UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$|/src/test/")
list(APPEND CORVANE_UI_INPUTS
  ${CORVANE_UI_SOURCE_DIR}/index.html ${CORVANE_UI_SOURCE_DIR}/vite.config.ts
  ${CORVANE_UI_SOURCE_DIR}/package.json ${CORVANE_UI_SOURCE_DIR}/package-lock.json
  ${CORVANE_UI_SOURCE_DIR}/tsconfig.json ${CORVANE_UI_SOURCE_DIR}/tsconfig.app.json
  ${CORVANE_UI_SOURCE_DIR}/tsconfig.node.json ${CORVANE_UI_SOURCE_DIR}/.env)

add_custom_command(
  OUTPUT ${CORVANE_UI_DIST_DIR}/index.html
  COMMAND ${CORVANE_NPM} run --silent build -- --outDir ${CORVANE_UI_DIST_DIR} --logLevel warn
  WORKING_DIRECTORY ${CORVANE_UI_SOURCE_DIR}
  DEPENDS ${CORVANE_UI_INPUTS}
  COMMENT "Building the web UI"
  VERBATIM)
add_custom_target(corvane_ui ALL DEPENDS ${CORVANE_UI_DIST_DIR}/index.html)
