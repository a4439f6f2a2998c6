find_package(GTest REQUIRED)
include(GoogleTest)

# Options of the sanitizer runtimes for every test: suppressions (third-party
# code only, each justified in its file) and a stack for every report.
set(PW_SANITIZER_ENVIRONMENT)
set(pw_supp ${CMAKE_SOURCE_DIR}/tests/sanitizers)
if("address" IN_LIST PW_SANITIZERS)
  list(APPEND PW_SANITIZER_ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${pw_supp}/lsan.supp"
    "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1")
endif()
if("undefined" IN_LIST PW_SANITIZERS)
  list(APPEND PW_SANITIZER_ENVIRONMENT
    "UBSAN_OPTIONS=print_stacktrace=1:suppressions=${pw_supp}/ubsan.supp")
endif()
if("thread" IN_LIST PW_SANITIZERS)
  list(APPEND PW_SANITIZER_ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${pw_supp}/tsan.supp:second_deadlock_stack=1:halt_on_error=1")
endif()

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
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} pw_test_support opencv_imgcodecs GTest::gtest GTest::gmock GTest::gtest_main)
  set(props LABELS ${T_LABEL} TIMEOUT 300)
  if(PW_SANITIZER_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${PW_SANITIZER_ENVIRONMENT}")
  endif()
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
endfunction()
