# The watch window's plot and variables filter, headless.
if(TARGET tavrin_gui)
  tavrin_add_bench(NAME plot SOURCES bench_plot.cpp LIBS tavrin_gui)
endif()
if(TARGET tavrin_gui)
  tavrin_add_bench(NAME filter SOURCES bench_filter.cpp LIBS tavrin_gui)
  target_include_directories(bench_filter PRIVATE ${PROJECT_SOURCE_DIR}/tests/watch)
endif()
