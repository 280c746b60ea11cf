# The connected GUI under a 921600-baud line's worth of frames nobody asked
# for, and under double-click reads at the paced line's rate, each against a
# bare read loop on the same stream. Runs headless.
if(TARGET tavrin_gui)
  tavrin_add_bench(NAME gui_flood SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_gui_flood.cpp LIBS tavrin_gui)
  target_include_directories(bench_gui_flood PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()
