# CMake generated Testfile for 
# Source directory: /work/main/fuzz
# Build directory: /work/main/build/main/fuzz
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test([=[replay_reply_assembler]=] "/work/main/build/main/fuzz/replay_reply_assembler" "/work/main/fuzz/corpus/reply_assembler")
set_tests_properties([=[replay_reply_assembler]=] PROPERTIES  LABELS "core" _BACKTRACE_TRIPLES "/work/main/fuzz/CMakeLists.txt;17;add_test;/work/main/fuzz/CMakeLists.txt;23;tavrin_add_fuzzer;/work/main/fuzz/CMakeLists.txt;0;")
