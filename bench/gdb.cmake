# Memory reads through QEMU's gdbstub: the GDB client beside a bare m loop.
tavrin_add_bench(NAME gdb SOURCES bench_gdb.cpp ${PROJECT_SOURCE_DIR}/tests/qemu/qemu_board.cpp)
target_include_directories(bench_gdb PRIVATE ${PROJECT_SOURCE_DIR}/tests/qemu)
