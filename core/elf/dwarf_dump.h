// The DWARF first-entry dump: for each .debug_info section, the first
// debugging entry of its first compilation unit, decoded through the
// .debug_abbrev section that DumpSectionHeaders located. Trace output only.
//
// The decoder reads the unit header as DWARF 2, 32-bit format (version and
// form sizes of DWARF 2), in the file's byte order, and the abbreviation's
// code, tag, children flag and (attribute, form) pairs as single bytes.
#pragma once

#include <cstdint>

#include "elf/elf_bytes.h"
#include "elf/elf_image.h"

// Requires: DumpSectionHeaders has run in this read.
void DumpDebugInfo(ElfImage* elf);

const char* DwarfTagName(uint32_t tag);        // "DW_TAG_<unknown>" for unlisted codes
const char* DwarfAttributeName(uint32_t attr);  // "DW_AT_<unknown>" for unlisted codes

// The text of one attribute value: at most 255 characters and a NUL.
constexpr int DWARF_VALUE_TEXT_SIZE = 256;

// Writes the text of the value of the given form at position and returns
// the position after it. A value that runs past the end of the image yields
// an empty text and the end of the image; an unknown form yields an error
// text and the same position.
uint64_t FormatFormValue(const ElfBytes& bytes, uint64_t position, uint32_t form,
                         char (&text)[DWARF_VALUE_TEXT_SIZE]);

// LEB128 from p, reading no byte at or after end. The value keeps the low
// 32 bits; the return value is the number of bytes read, the last one
// included (0 when p is at end).
int ReadUleb128(const uint8_t* p, const uint8_t* end, uint32_t* value);
int ReadSleb128(const uint8_t* p, const uint8_t* end, int32_t* value);
