// Texts of the ELF codes that the diagnostic dump shows.
#pragma once

#include <cstdint>

struct ElfTypeNames {
    const char* shortName;  // "EXEC"
    const char* longName;   // "Executable file"
};

ElfTypeNames ElfTypeName(uint16_t type);
const char* ElfMachineName(uint16_t machine);  // "unknown" for unlisted codes
const char* ElfClassName(uint8_t elfClass);
const char* ElfDataName(uint8_t data);
const char* ElfOsAbiName(uint8_t osAbi);
const char* SectionTypeName(uint32_t type);
const char* SegmentTypeName(uint32_t type);
// Binding by st_info >> 4; a global symbol that is undefined or common gets
// an empty text.
const char* SymbolBindingName(uint8_t info, uint16_t sectionIndex);
const char* SymbolTypeName(uint8_t info);  // empty for STT_NOTYPE and unlisted types
