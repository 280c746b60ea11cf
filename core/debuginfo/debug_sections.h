// The ELF32 image's sections as the debug information needs them, and our
// own check of the debug sections' unit headers, done before the DWARF
// library reads anything: lengths inside their sections, known versions,
// abbreviation tables that start and end inside .debug_abbrev.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SectionSpan {
    uint64_t offset = 0;  // in the file
    uint64_t size = 0;
    bool present = false;
};

struct AllocRange {
    uint32_t address = 0;
    uint32_t size = 0;
};

struct DebugSections {
    bool bigEndian = false;
    SectionSpan info, abbrev, str, line;
    std::vector<AllocRange> loaded;  // SHF_ALLOC sections with a size

    bool InLoadedSection(uint32_t address) const;
};

// Reports one problem: reason, section name, offset within that section.
using SectionComplaint = void (*)(void* context, const std::string& reason, const char* section, uint64_t offset);

// Finds the sections of the ELF32 image (size bytes at bytes). Returns 0, or
// -1 when the image is not an ELF32 file. Section headers that point outside
// the file are skipped with a complaint.
int FindDebugSections(const uint8_t* bytes, uint64_t size, DebugSections* sections, SectionComplaint complain,
                      void* context);

// The .debug_info units whose headers (and abbreviation tables) are sound,
// by offset within .debug_info, in file order. The walk stops at a unit
// whose length cannot be trusted, since the next unit cannot be found
// without it; a unit with an unknown version or a bad abbreviation table is
// skipped. .debug_str and .debug_line are checked and complained about only:
// the index reads strings through the library's own bounds checks and never
// reads line tables.
struct CheckedUnit {
    uint64_t offset = 0;  // of the unit header within .debug_info
    uint64_t end = 0;     // one past the unit's last byte
    uint16_t version = 0;
};
struct UnitCheck {
    std::vector<CheckedUnit> sound;
    // Units of a trustworthy length whose header is bad otherwise. The
    // library walks unit headers in order to find any entry, so one of these
    // would hide every unit after it; NeutralizedCopy blanks them out.
    std::vector<CheckedUnit> blanked;
    uint32_t soundAbbrevOffset = 0;  // of a table that parsed, for the blanked headers
};
UnitCheck CheckDebugUnits(const uint8_t* bytes, const DebugSections& sections, SectionComplaint complain,
                          void* context);

// A copy of the image in which each blanked unit is a DWARF 4 unit whose
// entries are all null, so that the units after it can be reached.
std::vector<uint8_t> NeutralizedCopy(const uint8_t* bytes, uint64_t size, const DebugSections& sections,
                                     const UnitCheck& check);
