# The debug-information index over arbitrary bytes, seeded with the
# compiler-built fixtures and the demo firmware.
tavrin_add_fuzzer(NAME debuginfo SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_debuginfo.cpp LIBS tavrin_debuginfo)
# Targets named as a user or a session file names them, into the resolver.
tavrin_add_fuzzer(NAME target_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_target_text.cpp LIBS tavrin_debuginfo)
