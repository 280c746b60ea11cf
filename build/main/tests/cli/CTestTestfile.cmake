# CMake generated Testfile for 
# Source directory: /work/wt/sim/tests/cli
# Build directory: /work/wt/sim/build/main/tests/cli
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
