# tavrin-cli read against tavrin-sim over a pseudo-terminal.
tavrin_add_bench(NAME read SOURCES bench_read.cpp)
add_dependencies(bench_read tavrin-sim tavrin-cli)
