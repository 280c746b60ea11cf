# The log console: appending coloured runs to a short and to a long log, and
# a reply's 508-byte value list, each run with its repaint. Runs headless.
if(TARGET tavrin_gui)
  tavrin_add_bench(NAME log SOURCES bench_log.cpp LIBS tavrin_gui)
  target_include_directories(bench_log PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  # Start-up with a big ELF file: window shown, list filled, against the
  # command-line tool's load of the same file.
  tavrin_add_bench(NAME gui_load SOURCES bench_gui_load.cpp elf_symbol_file.cpp LIBS tavrin_gui)
  target_include_directories(bench_gui_load PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  add_dependencies(bench_gui_load tavrin-cli)
endif()
