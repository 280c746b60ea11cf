# Trace statistics and spectra, beside plain loops over the same samples.
tavrin_add_bench(NAME analysis SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_analysis.cpp LIBS tavrin_analysis)
