# GoogleTest: Debian's library natively; for mingw, built from the sources
# Debian ships in /usr/src/googletest.
if(WIN32 OR ZV_SANITIZE OR CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # googletest's own CMake defines the GTest:: aliases in newer releases.
  foreach(t gtest gtest_main gmock)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# zv_add_test(NAME SOURCES... LIBS ... [LABELS ...] [LOCK name])
# One test executable per folder, registered with CTest. LOCK makes CTest
# run the program's tests one at a time with every other test holding the
# same lock (tests that share one real resource, such as a registry key).
function(zv_add_test name)
  cmake_parse_arguments(T "" "LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${PROJECT_BINARY_DIR} DISCOVERY_TIMEOUT 60)
  # gtest_discover_tests flattens list-valued PROPERTIES (only the first
  # label would survive), so labels and environment are set by a CTest
  # script that runs after the discovered tests are defined. Every test
  # carries "unit", its program's name and the labels given here.
  set(props ${PROJECT_BINARY_DIR}/ctest-props/${name}.cmake)
  file(WRITE ${props}
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    LABELS \"unit;${name};${T_LABELS}\"\n"
    "    ENVIRONMENT \"ZV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZV_BINARY_DIR=${PROJECT_BINARY_DIR}\")\n")
  if(T_LOCK)
    file(APPEND ${props} "  set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK ${T_LOCK})\n")
  endif()
  file(APPEND ${props} "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()
