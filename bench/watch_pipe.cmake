# tavrin-cli watch writing into a pipe that nobody reads, against the same
# watch writing to /dev/null: its memory over a minute, and the rows dropped.
tavrin_add_bench(NAME watch_pipe SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_watch_pipe.cpp)
add_dependencies(bench_watch_pipe tavrin-sim tavrin-cli)
