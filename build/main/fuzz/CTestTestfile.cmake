# CMake generated Testfile for 
# Source directory: /work/wt/sim/fuzz
# Build directory: /work/wt/sim/build/main/fuzz
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test([=[replay_reply_assembler]=] "/work/wt/sim/build/main/fuzz/replay_reply_assembler" "/work/wt/sim/fuzz/corpus/reply_assembler")
set_tests_properties([=[replay_reply_assembler]=] PROPERTIES  LABELS "core" _BACKTRACE_TRIPLES "/work/wt/sim/fuzz/CMakeLists.txt;17;add_test;/work/wt/sim/fuzz/CMakeLists.txt;23;tavrin_add_fuzzer;/work/wt/sim/fuzz/CMakeLists.txt;0;")
