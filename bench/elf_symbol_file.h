// Writes a valid ELF32 file whose .symtab holds `count` sized symbols, for
// the ELF and GUI benchmarks. About one name in twenty repeats an earlier one.
#pragma once

#include <cstdint>
#include <string>

enum class SymbolNames {
    // Random mixed-case names of 6 to 25 characters.
    Random,
    // Names the way firmware has them: C names of a module and its parts
    // (drv_uart_rx_buffer_3) and mangled C++ (_ZN2fs10CacheFrame13...Ev),
    // 10 to 60 characters, many sharing long prefixes.
    Firmware,
};

// Returns the file's size in bytes, or 0 when it cannot be written.
uint64_t WriteSymbolElf(const std::string& path, uint32_t count, uint32_t seed,
                        SymbolNames names = SymbolNames::Random);

// The file of `count` symbols of the given kind under directory, written on
// first use and kept (the name says what it holds); empty when it cannot be
// written.
std::string SymbolElfFile(const std::string& directory, uint32_t count, SymbolNames names);
