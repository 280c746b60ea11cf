# The watch window's plot and variables filter, headless.
if(TARGET tavrin_gui)
  tavrin_add_bench(NAME plot SOURCES bench_plot.cpp LIBS tavrin_gui)
endif()
