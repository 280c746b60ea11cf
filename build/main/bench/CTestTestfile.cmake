# CMake generated Testfile for 
# Source directory: /work/wt/sim/bench
# Build directory: /work/wt/sim/build/main/bench
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
