find_package(GTest REQUIRED)
include(GoogleTest)

# pw_add_test(NAME name LABEL label SOURCES ... LIBS ... [LAUNCHER script])
# One test executable per area; every GoogleTest case is registered with ctest
# under the given label. A launcher script, when given, starts the executable
# (for listing and for every test), for tests that need a prepared environment.
function(pw_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;LAUNCHER" "SOURCES;LIBS;FIXTURES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_LAUNCHER)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR ${T_LAUNCHER})
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} pw_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set(props LABELS ${T_LABEL} TIMEOUT 300)
  if(PW_SANITIZE_ADDRESS)
    list(APPEND props ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/lsan.supp")
  endif()
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
endfunction()
