# tavrin-cli vars on a generated 25,000-global firmware against pahole and
# gdb-multiarch's 'info variables', with PATTERN, and on four times the units.
tavrin_add_bench(NAME vars SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bench_vars.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debuginfo_firmware.cpp)
add_dependencies(bench_vars tavrin-cli)
