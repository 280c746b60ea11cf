# The responder's write handling: nothing outside its writable regions changes.
tavrin_add_fuzzer(NAME responder_write SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_responder_write.cpp
  LIBS tavrin_sim_lib)
# The parser of typed values: untrusted text, exact bytes.
tavrin_add_fuzzer(NAME value_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_value_parse.cpp LIBS tavrin_debuginfo)
