# CTest runs a gtest executable once per test suite rather than once per test: a sanitized test
# binary costs about a second of CPU to start, which across hundreds of tests outweighed the tests
# themselves. Tests of one suite share a process and run in their declared order.
set(CORVANE_DISCOVER_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/discover_test_suites_script.cmake)

function(corvane_discover_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "PROPERTIES")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:${target}> -D OUTPUT=${output}
      -D TIMEOUT=${arg_TIMEOUT} "-D EXTRA_PROPERTIES=${arg_PROPERTIES}"
      -P ${CORVANE_DISCOVER_SUITES_SCRIPT}
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${output})
endfunction()
