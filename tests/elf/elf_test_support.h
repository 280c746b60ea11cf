// Shared helpers of the ELF tests: fixture paths, binutils' readelf as the
// independent oracle, and a read of an in-memory image with recording sinks.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct Delivery {
    std::string name;
    uint32_t value;
    uint32_t size;
    bool operator==(const Delivery&) const = default;
};

inline void PrintTo(const Delivery& d, std::ostream* os)
{
    *os << '"' << d.name << "\" 0x" << std::hex << d.value << std::dec << ' ' << d.size;
}

std::string FixturePath(const std::string& name);
std::vector<uint8_t> ReadBytes(const std::string& path);

// Standard output of a shell command; exitStatus gets its exit status.
std::string RunCommand(const std::string& command, int* exitStatus = nullptr);

// readelf's view of the .symtab entries, in table order.
struct ReadelfSymbol {
    uint32_t value;
    uint32_t size;
    std::string name;
};
std::vector<ReadelfSymbol> ReadelfSymtab(const std::string& path);

struct ReadResult {
    int status;                       // ReadElfImage's result
    std::vector<Delivery> deliveries;  // what the sink received, in order
    std::vector<std::string> trace;    // every DebugTrace line, in order
};

// Reads bytes as the image of an ElfImage (copied into a heap buffer of
// exactly that length, so that a read past the end trips AddressSanitizer),
// with a recording sink and, when traced, a recording trace sink.
ReadResult ReadImageBytes(const std::vector<uint8_t>& bytes, bool traced = true);
