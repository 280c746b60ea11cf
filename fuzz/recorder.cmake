# The target's recorder: no setting or command makes it write outside its
# buffer or read outside its RAM. recorder.c is compiled into the target
# itself, so that the fuzzer's coverage reaches it.
tavrin_add_fuzzer(NAME recorder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_recorder.cpp ${PROJECT_SOURCE_DIR}/firmware/recorder.c
  LIBS tavrin_firmware_host)
