# Derived-signal expressions: evaluations per second beside the same formula
# compiled in C++.
tavrin_add_bench(NAME derive SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_derive.cpp LIBS tavrin_derive)
