# orvane_test(NAME SOURCES... LIBS libs...)
# One GoogleTest executable per folder; cases are discovered when ctest runs so the
# build itself never has to execute test binaries.
function(orvane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ORVANE_TESTDATA="${ORVANE_TESTDATA}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ORVANE_TESTDATA=${ORVANE_TESTDATA}")
endfunction()

# orvane_bench(NAME SOURCES... LIBS libs...): Google Benchmark executables, built but not run by ctest.
function(orvane_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE ORVANE_TESTDATA="${ORVANE_TESTDATA}")
endfunction()
