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

# vexorant_test(<name> SOURCES ... [DEPS ...])
# A GoogleTest executable `<name>_tests`, each test registered with ctest.
function(vexorant_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_tests ${ARG_SOURCES})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
