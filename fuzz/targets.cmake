# Further fuzz targets: tavrin_add_fuzzer(NAME elf SOURCES fuzz_elf.cpp) etc.
