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

// Field access on a copy of a fixture, in the file's own byte order (EI_DATA
// 2 is big-endian), for tests that damage one field of a real file.
struct Elf32Edit {
    std::vector<uint8_t> bytes;

    bool BigEndian() const { return bytes.size() > 5 && bytes[5] == 2; }
    uint32_t U32(size_t at) const;
    uint16_t U16(size_t at) const;
    void Set32(size_t at, uint32_t v);
    void Set16(size_t at, uint16_t v);
    size_t Section(uint32_t i) const { return U32(32) + i * 40u; }
    uint32_t SectionCount() const { return U16(48); }
    // Index of the first section of this type; UINT32_MAX when there is none.
    uint32_t FirstOfType(uint32_t type) const;
    size_t Symtab() const { return Section(FirstOfType(2)); }
};

Elf32Edit EditFixture(const std::string& name);
