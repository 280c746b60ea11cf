# CMake generated Testfile for 
# Source directory: /work/main/tests/elf
# Build directory: /work/main/build/main/tests/elf
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
