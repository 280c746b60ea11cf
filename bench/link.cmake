# The connection and the sampler against tavrin-sim, paced and unpaced.
tavrin_add_bench(NAME link SOURCES bench_link.cpp bench_sim.cpp)
add_dependencies(bench_link tavrin-sim tavrin-cli)
