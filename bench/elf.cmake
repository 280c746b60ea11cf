# ELF symbol source: tavrin-cli symbols against nm -S, and the row-store load,
# on a generated 1,000,000-symbol ELF32 file written into the build tree.
tavrin_add_bench(NAME elf SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bench_elf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/elf_symbol_file.cpp)
add_dependencies(bench_elf tavrin-cli)
