# CMake generated Testfile for 
# Source directory: /work/wt/sim/tests/firmware
# Build directory: /work/wt/sim/build/main/tests/firmware
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test([=[firmware_responder_test]=] "/work/wt/sim/build/main/tests/firmware/firmware_responder_test")
set_tests_properties([=[firmware_responder_test]=] PROPERTIES  LABELS "core" _BACKTRACE_TRIPLES "/work/wt/sim/cmake/TavrinTesting.cmake;12;add_test;/work/wt/sim/tests/firmware/CMakeLists.txt;2;tavrin_add_gtest;/work/wt/sim/tests/firmware/CMakeLists.txt;0;")
add_test([=[firmware_demo_vars_test]=] "/work/wt/sim/build/main/tests/firmware/firmware_demo_vars_test")
set_tests_properties([=[firmware_demo_vars_test]=] PROPERTIES  LABELS "core" _BACKTRACE_TRIPLES "/work/wt/sim/cmake/TavrinTesting.cmake;12;add_test;/work/wt/sim/tests/firmware/CMakeLists.txt;6;tavrin_add_gtest;/work/wt/sim/tests/firmware/CMakeLists.txt;0;")
