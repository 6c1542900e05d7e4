# Helpers that keep every module's CMakeLists.txt to a few lines.

# vexorant_module(<name> SOURCES ... [DEPS ...])
# A static library `vexorant_<name>` whose headers are included as "<name>/file.hpp".
function(vexorant_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(vexorant_${name} STATIC ${ARG_SOURCES})
  target_include_directories(vexorant_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vexorant_${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY VEXORANT_LIBRARIES vexorant_${name})
endfunction()

# Every test process of the suite shares one cache folder, where what is learned about the
# ffmpeg binary is kept, while each test keeps its own data folder. The fit is learned
# once per suite run before the tests that share it start (by the fixture of
# tests/commands/loudness_conversion, at normal priority: the program's own learning yields
# to everything else and would wait behind the suite), so no test process learns it
# beside its own conversions, and no test touches the user's own cache folder.
set(VEXORANT_TEST_CACHE_HOME "${PROJECT_BINARY_DIR}/test-cache")
function(vexorant_test_shares_fit_cache)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "XDG_CACHE_HOME=${VEXORANT_TEST_CACHE_HOME}")
  set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED model_fit_cache)
endfunction()

# vexorant_test(<name> SOURCES ... [DEPS ...] [SEPARATE] [SHARDS n] [ALONE pattern ...] [LONG pattern ...])
# A GoogleTest executable `<name>_tests`. Starting a sanitised test program costs more
# than most single tests take, so ctest does not run each test in a process of its own:
# it runs the program in `SHARDS` processes (1 unless given), each taking its share of
# the tests by GoogleTest's own sharding. `ALONE` names the tests (gtest filter patterns)
# that need a process no other test has run in (one that reads the process's database
# slot before anything filled it, say): each runs in a process of its own. `LONG` names
# the cases that need real length to show their fault: they run only in
# `make test-long` (the ctest label "long"), while a short case of the same behaviour
# stays in `make test`. `SEPARATE` compiles each source on its own, for test files that
# give their helpers the same names.
function(vexorant_test name)
  cmake_parse_arguments(ARG "SEPARATE" "SHARDS" "SOURCES;DEPS;ALONE;LONG" ${ARGN})
  add_executable(${name}_tests ${ARG_SOURCES})
  if(ARG_SEPARATE)
    set_target_properties(${name}_tests PROPERTIES UNITY_BUILD OFF)
  endif()
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  set(apart ${ARG_ALONE} ${ARG_LONG})
  set(shard_filter "")
  if(apart)
    list(JOIN apart ":" apart_patterns)
    set(shard_filter "--gtest_filter=-${apart_patterns}")
  endif()
  foreach(pattern IN LISTS ARG_ALONE)
    string(REGEX REPLACE "[^A-Za-z0-9_.]" "_" label "${pattern}")
    add_test(NAME ${name}.${label} COMMAND ${name}_tests --gtest_filter=${pattern})
    set_tests_properties(${name}.${label} PROPERTIES TIMEOUT 600)
    vexorant_test_shares_fit_cache(${name}.${label})
  endforeach()
  if(ARG_LONG)
    list(JOIN ARG_LONG ":" long_patterns)
    add_test(NAME ${name}.long COMMAND ${name}_tests --gtest_filter=${long_patterns})
    set_tests_properties(${name}.long PROPERTIES LABELS long TIMEOUT 7200)
    vexorant_test_shares_fit_cache(${name}.long)
  endif()
  math(EXPR last_shard "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last_shard})
    add_test(NAME ${name}.${shard} COMMAND ${name}_tests ${shard_filter})
    # A hung test fails its shard at this limit instead of holding the run. A program
    # that asks for shards is a long one: on a fresh clone ctest has no timings yet, and
    # the cost makes it start those first rather than leave them for the end of the run.
    set_tests_properties(${name}.${shard} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}"
      TIMEOUT 1800 COST ${ARG_SHARDS})
    vexorant_test_shares_fit_cache(${name}.${shard})
  endforeach()
endfunction()
