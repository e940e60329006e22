# Helpers that make one static library per source folder and one test binary per test folder.
# Sources are globbed, so adding a unit needs no change here.

# A library compiles in unity batches of this many sources: a batch parses the standard library and
# the engine headers once for all of them (the libraries' cold sanitizer build took 35 CPU-minutes
# with a unit per file, 14.5 in batches of eight; batches of sixteen saved no more). So a
# name of internal linkage (an anonymous namespace, static) must be unique within its library:
# -DNOX_LIBRARY_BATCH=0 compiles each library as one batch and shows any clash.
set(NOX_LIBRARY_BATCH 8 CACHE STRING "Sources per unity batch of a library (0: the whole library)")

# nox_library(NAME [DEPS ...]): a static library of every .cpp in the calling folder.
function(nox_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NOX_LIBRARY_BATCH})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# nox_test(NAME [DEPS ...] [CHEAP_PASSWORD_HASHES]): one GoogleTest binary of every .cpp in the
# calling folder.
function(nox_test name)
  cmake_parse_arguments(ARG "CHEAP_PASSWORD_HASHES" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  # Test sources compile in batches of twelve: each batch parses the GoogleTest and engine headers
  # and emits their templates once (a batch of twelve took a quarter less than two of six).
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 12)
  # Test code is compiled without optimisation: the optimiser spends more than twice the time of the
  # rest of the compile on the expanded test macros, while the code under test keeps its own flags.
  target_compile_options(${name} PRIVATE -O0)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock Threads::Threads)
  # CTest starts a process per test: a position-dependent test binary starts in about a third less
  # time, without the two million relocations the sanitizers' metadata needs in a position-
  # independent one.
  target_link_options(${name} PRIVATE -no-pie)
  # Each test process runs in a private root of its own (tests/private_root.cpp).
  target_link_libraries(${name} PRIVATE noxtestprivateroot)
  # Its syncs reach no disk (tests/unsynced_files.cpp).
  target_link_libraries(${name} PRIVATE noxtestunsyncedfiles)
  # CHEAP_PASSWORD_HASHES: a binary whose configurations no program of ours reads hashes passwords
  # at the least cost (tests/cheap_password_hashes.cpp).
  if(ARG_CHEAP_PASSWORD_HASHES)
    target_link_libraries(${name} PRIVATE noxtestcheaphashes)
  endif()
  target_compile_definitions(${name} PRIVATE NOX_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  # CTest runs each GoogleTest suite as one test (cmake/NoxTestSuites.cmake), listed afresh from the
  # binary before each run.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(NOX_SUITES_BINARY \"$<TARGET_FILE:${name}>\")
set(NOX_SUITES_DIR \"${CMAKE_CURRENT_BINARY_DIR}\")
set(NOX_SUITES_CACHE \"${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake\")
include(\"${PROJECT_SOURCE_DIR}/cmake/NoxTestSuites.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
