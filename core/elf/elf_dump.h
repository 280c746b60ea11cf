// The diagnostic dump of an ELF image to DebugTrace, one step per structure.
// ReadElfImage runs the steps in this order: DumpElfHeader,
// DumpSectionHeaders, DumpDebugInfo (dwarf_dump.h), DumpProgramHeaders,
// CollectDynamicValues, DumpDynamicSection, DumpRelocations; the symbol
// lines come from ExtractSymbols; then DumpInterpreter, DumpNeededLibraries.
//
// The steps only write trace lines, except two that fill fields of the record
// for later steps of the same read: DumpSectionHeaders (sectionNames,
// abbrevOffset, abbrevSize) and CollectDynamicValues (dynStrings, relTable,
// relTableSize, relEntrySize). A structure outside the image only shortens
// the dump. Each requires a valid image (IsValidElf) with image, fileSize and
// bigEndian set.
#pragma once

#include <cstdint>

#include "elf/elf_image.h"

void DumpElfHeader(ElfImage* elf);
void DumpSectionHeaders(ElfImage* elf);
void DumpProgramHeaders(ElfImage* elf);
void CollectDynamicValues(ElfImage* elf);
void DumpDynamicSection(ElfImage* elf);
void DumpRelocations(ElfImage* elf);
void DumpInterpreter(ElfImage* elf);
void DumpNeededLibraries(ElfImage* elf);

// The file position of a virtual address through the first PT_LOAD segment:
// address - (p_vaddr - p_offset). nullptr without a PT_LOAD segment or when
// the position falls outside the image.
const uint8_t* FilePositionOfAddress(const ElfImage* elf, uint32_t address);

// True for the name offsets that equal a reserved section index (0, 0xFF00,
// 0xFF1F, 0xFF20, 0xFF3F, 0xFFF1, 0xFFF2, 0xFFFF): such a section gets one
// line and is skipped by the DWARF step.
bool IsReservedNameOffset(uint32_t nameOffset);
