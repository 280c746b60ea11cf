# The target's recorder: no setting or command makes it write outside its
# buffer or read outside its RAM.
tavrin_add_fuzzer(NAME recorder SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_recorder.cpp LIBS tavrin_firmware_host)
