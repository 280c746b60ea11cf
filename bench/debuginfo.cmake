# Debug-information index on a generated 25,000-global firmware against
# gdb-multiarch's 'info variables' on the same file.
tavrin_add_bench(NAME debuginfo SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bench_debuginfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debuginfo_firmware.cpp
  LIBS tavrin_debuginfo)
add_dependencies(bench_debuginfo tavrin-cli)
