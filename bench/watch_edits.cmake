# The live watch's edits against tavrin-sim: gaps of the untouched items.
tavrin_add_bench(NAME watch_edits SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_watch_edits.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_sim.cpp)
add_dependencies(bench_watch_edits tavrin-sim)
