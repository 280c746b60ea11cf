// A large firmware ELF for the debug-information benchmark, built by the
// real cross compiler from generated sources: units of struct globals, each
// global of its own struct type, DWARF 5.
#pragma once

#include <string>

// Builds (once; later calls reuse the file) an ELF of `units` units with
// `perUnit` struct globals each under dir, and returns its path, or "" with
// *error set when the compiler is missing or fails.
std::string BuildDebugFirmware(const std::string& dir, int units, int perUnit, std::string* error);
