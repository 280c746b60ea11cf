# The GUI's processor time while the Watch window samples the simulated demo
# target, and while it is connected and idle, against tavrin-cli watch doing
# the same sampling. Needs the simulator and the command-line tool built.
if(TARGET tavrin_gui AND TARGET tavrin-sim AND TARGET tavrin-cli)
  tavrin_add_bench(NAME watch_cpu SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_watch_cpu.cpp LIBS tavrin_gui)
  add_dependencies(bench_watch_cpu tavrin-sim tavrin-cli)
endif()
