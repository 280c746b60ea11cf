# CMake generated Testfile for 
# Source directory: /work/wt/sim/tests/gui
# Build directory: /work/wt/sim/build/main/tests/gui
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
