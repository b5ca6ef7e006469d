# Writes the CTest entries of a gtest executable, one per test suite, into OUTPUT.
# Called after each link with EXECUTABLE, OUTPUT, TIMEOUT and EXTRA_PROPERTIES (a ;-list).
execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${status}):\n${errors}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(entries "")
foreach(line IN LISTS lines)
  # Suite lines start in column one: "Suite." or "Prefix/Suite.  # TypeParam = ..."
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND entries
      "add_test([==[${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TIMEOUT} ${EXTRA_PROPERTIES})\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${entries}")
