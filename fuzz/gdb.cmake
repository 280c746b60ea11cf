# The GDB packet reader on any byte stream.
tavrin_add_fuzzer(NAME gdb_packet SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_gdb_packet.cpp)
