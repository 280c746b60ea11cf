# The ELF reader, dumps and segment walk over arbitrary bytes.
tavrin_add_fuzzer(NAME elf SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_elf.cpp)
