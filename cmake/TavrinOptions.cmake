# Build switches. The test script builds several trees from these:
# a normal one with everything, a core-only tree under ASan+UBSan, a serial
# tree under TSan, and a clang tree with the libFuzzer targets.
option(TAVRIN_BUILD_GUI   "Build the Qt desktop program" ON)
option(TAVRIN_BUILD_TESTS "Build the unit and integration tests" ON)
option(TAVRIN_BUILD_BENCH "Build the Google Benchmark programs" ON)
option(TAVRIN_FUZZ        "Build the libFuzzer targets (clang only)" OFF)
option(TAVRIN_WERROR      "Treat compiler warnings as errors" OFF)
set(TAVRIN_SANITIZE "" CACHE STRING "Sanitizers for every target: address,undefined or thread")

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

add_compile_options(-Wall -Wextra)
if(TAVRIN_WERROR)
  add_compile_options(-Werror)
endif()

if(TAVRIN_SANITIZE)
  add_compile_options(-fsanitize=${TAVRIN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TAVRIN_SANITIZE})
endif()

if(TAVRIN_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TAVRIN_FUZZ needs clang (CXX=clang++)")
endif()
