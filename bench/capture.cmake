# The upload of an 8 KiB capture from the recorder on a paced tavrin-sim.
tavrin_add_bench(NAME capture SOURCES bench_capture.cpp)
add_dependencies(bench_capture tavrin-sim)
