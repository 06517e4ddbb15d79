# orin_add_test(NAME SOURCES... LIBS ...): one GoogleTest executable, registered with CTest.
# Tests that create objects through the class registry get ORIN_REGISTRY pointed at a fresh file
# by the test fixture itself; ORIN_BUILD_LIB_DIR tells them where the component servers are.
function(orin_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE ORIN_BUILD_LIB_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ORIN_BUILD_LIB_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
endfunction()
