// Writes a valid ELF32 file whose .symtab holds `count` sized symbols with
// random mixed-case names (some repeated), for the ELF benchmarks.
#pragma once

#include <cstdint>
#include <string>

// Returns the file's size in bytes, or 0 when it cannot be written.
uint64_t WriteSymbolElf(const std::string& path, uint32_t count, uint32_t seed);
