# Run by CTest before it lists or runs the tests (a TEST_INCLUDE_FILES entry per test binary): adds
# one CTest test per GoogleTest suite of NOX_SUITES_BINARY, named `<binary>.<suite>` (suite names
# repeat between binaries), which runs that suite's tests in one process (`--gtest_filter=Suite.*`). A process per test cost each of the 2,500 tests a sanitizer
# start-up; a process per suite keeps CTest's parallelism and its report per suite.
#
# Inputs: NOX_SUITES_BINARY (the test binary), NOX_SUITES_DIR (its working folder), NOX_SUITES_CACHE
# (the generated test list, made again only when the binary is newer). A suite's COST is its number
# of tests, so that CTest starts the large suites first on a cold run without timing data.
if(NOT EXISTS "${NOX_SUITES_BINARY}")
  add_test("${NOX_SUITES_BINARY}_NOT_BUILT" "${NOX_SUITES_BINARY}")
  return()
endif()
if(NOT EXISTS "${NOX_SUITES_CACHE}" OR "${NOX_SUITES_BINARY}" IS_NEWER_THAN "${NOX_SUITES_CACHE}")
  execute_process(COMMAND "${NOX_SUITES_BINARY}" --gtest_list_tests
                  WORKING_DIRECTORY "${NOX_SUITES_DIR}" TIMEOUT 60
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NOX_SUITES_BINARY} --gtest_list_tests failed (${result}):\n${listing}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  set(count 0)
  set(script "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
      if(suite)
        string(APPEND script "nox_suite(\"${suite}\" ${count})\n")
      endif()
      set(suite "${CMAKE_MATCH_1}")
      set(count 0)
    elseif(line MATCHES "^  [^ ]")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(suite)
    string(APPEND script "nox_suite(\"${suite}\" ${count})\n")
  endif()
  file(WRITE "${NOX_SUITES_CACHE}" "${script}")
endif()

get_filename_component(binary_name "${NOX_SUITES_BINARY}" NAME)
macro(nox_suite suite count)
  add_test("${binary_name}.${suite}" "${NOX_SUITES_BINARY}" "--gtest_filter=${suite}.*")
  set_tests_properties("${binary_name}.${suite}" PROPERTIES WORKING_DIRECTORY "${NOX_SUITES_DIR}" COST ${count}
                       TIMEOUT 3600)
endmacro()
include("${NOX_SUITES_CACHE}")
