# Further benchmark programs: tavrin_add_bench(NAME elf SOURCES bench_elf.cpp)
