# tavrin-cli read and QEMU itself against the board variant of the demo
# firmware on QEMU's stm32vldiscovery, through the tests' QEMU launcher.
tavrin_add_bench(NAME qemu SOURCES bench_qemu.cpp ${PROJECT_SOURCE_DIR}/tests/qemu/qemu_board.cpp)
target_include_directories(bench_qemu PRIVATE ${PROJECT_SOURCE_DIR}/tests/qemu)
add_dependencies(bench_qemu tavrin-cli)
