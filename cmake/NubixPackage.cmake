# nubix_package(NAME DEPS target...)
# Builds src/NAME/*.cpp into the library nubix_NAME (an interface library when
# the package is headers only). Include paths are rooted at src/, so code
# includes "comm/comm.h". The sources of a library compile as unity units
# (see NubixUnity.cmake). The fuzz build, a project of its own, uses it too.
get_filename_component(NUBIX_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/NubixUnity.cmake)

function(nubix_package name)
  cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(nubix_${name} STATIC ${sources})
    target_include_directories(nubix_${name} PUBLIC ${NUBIX_SOURCE_ROOT}/src)
    target_link_libraries(nubix_${name} PUBLIC ${P_DEPS})
    nubix_unity(nubix_${name})
  else()
    add_library(nubix_${name} INTERFACE)
    target_include_directories(nubix_${name} INTERFACE ${NUBIX_SOURCE_ROOT}/src)
    target_link_libraries(nubix_${name} INTERFACE ${P_DEPS})
  endif()
endfunction()

# nubix_test(NAME [ISOLATED] DEPS target...)
# Builds tests/NAME/*.cpp into one GoogleTest binary registered with CTest,
# labelled NAME. ISOLATED runs the whole binary in a network namespace of its
# own with only loopback, for tests that start servers and processes. The
# suites named in NUBIX_CONCURRENCY_SUITES also carry the label concurrency
# (the ThreadSanitizer tree runs those) and belong to the target
# concurrency_tests, which builds just them; every suite belongs to
# test_binaries.
function(nubix_test name)
  cmake_parse_arguments(P "ISOLATED" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_test ${sources})
  if(P_ISOLATED)
    target_link_libraries(${name}_test PRIVATE ${P_DEPS} nubix_isolated_main GTest::gmock)
  else()
    target_link_libraries(${name}_test PRIVATE ${P_DEPS} nubix_test_main GTest::gmock)
  endif()
  add_dependencies(${name}_test nubix)
  target_include_directories(${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name}_test PRIVATE
    NUBIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    NUBIX_BINARY="$<TARGET_FILE:nubix>")
  target_compile_options(${name}_test PRIVATE ${NUBIX_TEST_OPTIONS})
  add_dependencies(test_binaries ${name}_test)
  if(name IN_LIST NUBIX_CONCURRENCY_SUITES)
    set_property(DIRECTORY APPEND PROPERTY LABELS concurrency)
    add_dependencies(concurrency_tests ${name}_test)
  endif()
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 30 PROPERTIES LABELS ${name})
endfunction()
