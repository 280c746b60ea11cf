# tavrin-cli watch on an unpaced simulator against a bare request/reply loop:
# rate, processor time and system calls per sample.
tavrin_add_bench(NAME watch_unpaced SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_watch_unpaced.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_sim.cpp)
add_dependencies(bench_watch_unpaced tavrin-sim tavrin-cli)
