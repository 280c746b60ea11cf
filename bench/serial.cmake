# Serial link: processor time of an idle open connection, and the round trip
# of one request and its reply through a pseudo-terminal.
tavrin_add_bench(NAME serial SOURCES bench_serial.cpp)
target_include_directories(bench_serial PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
