# CMake generated Testfile for 
# Source directory: /work/main/tests/protocol
# Build directory: /work/main/build/main/tests/protocol
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test([=[protocol_tests]=] "/work/main/build/main/tests/protocol/protocol_tests")
set_tests_properties([=[protocol_tests]=] PROPERTIES  LABELS "core" _BACKTRACE_TRIPLES "/work/main/cmake/TavrinTesting.cmake;12;add_test;/work/main/tests/protocol/CMakeLists.txt;1;tavrin_add_gtest;/work/main/tests/protocol/CMakeLists.txt;0;")
