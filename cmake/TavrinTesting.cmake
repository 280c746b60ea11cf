# tavrin_add_gtest(NAME name SOURCES a.cpp... [LIBS lib...] [LABELS label...])
# One GoogleTest binary. Every case in it is its own CTest test, named
# "name.Suite.Case", so that ctest reports each case and a failure names it.
# Labels select the sanitizer runs: "core" tests run under ASan+UBSan,
# "tsan" tests under TSan.
#
# A test called "name" is registered too: it lists the binary's cases, and
# so fails when the binary cannot start. Properties that the caller sets on
# "name" afterwards (set_tests_properties(name PROPERTIES TIMEOUT ...
# ENVIRONMENT ... LABELS ...)) are handed on to every case: the cases are
# found only when ctest runs (so a binary that needs an environment, such as
# QT_QPA_PLATFORM, is listed with it), from properties read at the end of the
# caller's CMakeLists.
include(GoogleTest)

function(tavrin_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    TAVRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TAVRIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_list_tests)
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  # Deferred arguments are expanded when the call runs: pass the name as
  # a literal.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _tavrin_discover_gtest_cases [[${T_NAME}]])")
endfunction()

# Registers the cases of binary name with the properties its listing test
# has by now. The properties are applied by a small script that ctest reads
# after the cases are listed: handed to gtest_discover_tests itself, a list
# value such as the labels "core;tsan" would be split apart.
function(_tavrin_discover_gtest_cases name)
  # The listing runs with the binary's environment too (a Qt binary may
  # need QT_QPA_PLATFORM just to start), whatever ctest's own is: the
  # GoogleTest module runs the binary through its emulator property.
  get_test_property(${name} ENVIRONMENT environment)
  if(environment)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${environment}")
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    TEST_LIST ${name}_CASES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
  set(settings "")
  foreach(property LABELS TIMEOUT ENVIRONMENT)
    get_test_property(${name} ${property} value)
    if(value)
      string(APPEND settings " ${property} [==[${value}]==]")
    endif()
  endforeach()
  if(settings)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_case_properties.cmake")
    file(WRITE "${script}"
      "foreach(case IN LISTS ${name}_CASES)\n"
      "  set_tests_properties(\"\${case}\" PROPERTIES${settings})\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()
