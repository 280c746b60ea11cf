# The log console: appending coloured runs to a short and to a long log, and
# a reply's 508-byte value list, each run with its repaint. Runs headless.
if(TARGET tavrin_gui)
  tavrin_add_bench(NAME log SOURCES bench_log.cpp elf_symbol_file.cpp LIBS tavrin_gui)
  target_include_directories(bench_log PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()
