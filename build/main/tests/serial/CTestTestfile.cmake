# CMake generated Testfile for 
# Source directory: /work/wt/sim/tests/serial
# Build directory: /work/wt/sim/build/main/tests/serial
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
