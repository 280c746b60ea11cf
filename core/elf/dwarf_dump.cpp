#include "elf/dwarf_dump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "elf/debug_trace.h"
#include "elf/elf_dump.h"

using namespace elf32;

int ReadUleb128(const uint8_t* p, const uint8_t* end, uint32_t* value)
{
    uint32_t result = 0;
    int count = 0;
    unsigned shift = 0;
    while (p + count < end) {
        const uint8_t byte = p[count++];
        if (shift < 32)
            result |= uint32_t{byte & 0x7Fu} << shift;
        shift += 7;
        if (!(byte & 0x80))
            break;
    }
    *value = result;
    return count;
}

int ReadSleb128(const uint8_t* p, const uint8_t* end, int32_t* value)
{
    uint32_t result = 0;
    int count = 0;
    unsigned shift = 0;
    uint8_t last = 0;
    while (p + count < end) {
        last = p[count++];
        if (shift < 32)
            result |= uint32_t{last & 0x7Fu} << shift;
        shift += 7;
        if (!(last & 0x80))
            break;
    }
    if (count > 0 && shift < 32 && (last & 0x40))
        result |= ~uint32_t{0} << shift;
    *value = static_cast<int32_t>(result);
    return count;
}

uint64_t FormatFormValue(const ElfBytes& b, uint64_t position, uint32_t form, char (&text)[DWARF_VALUE_TEXT_SIZE])
{
    text[0] = '\0';
    const uint64_t end = b.size;
    // A fixed-size value that does not fit ends the decoding at the end of
    // the image.
    auto fixed = [&](uint64_t length) { return b.Contains(position, length); };
    auto skip = [&](uint64_t length) { return fixed(length) ? position + length : end; };
    const uint8_t* here = b.At(position);
    const uint8_t* stop = b.data + b.size;

    switch (form) {
    case 0x01:  // DW_FORM_addr
    case 0x06:  // DW_FORM_data4
    case 0x10:  // DW_FORM_ref_addr
    case 0x13:  // DW_FORM_ref4
        if (!fixed(4))
            return end;
        std::snprintf(text, sizeof text, "0x%x", b.U32(position));
        return position + 4;
    case 0x05:  // DW_FORM_data2
    case 0x12:  // DW_FORM_ref2
        if (!fixed(2))
            return end;
        std::snprintf(text, sizeof text, "0x%x", b.U16(position));
        return position + 2;
    case 0x0B:  // DW_FORM_data1
    case 0x0C:  // DW_FORM_flag
    case 0x11:  // DW_FORM_ref1
        if (!fixed(1))
            return end;
        std::snprintf(text, sizeof text, "0x%x", b.U8(position));
        return position + 1;
    case 0x07:  // DW_FORM_data8
    case 0x14:  // DW_FORM_ref8
        if (!fixed(8))
            return end;
        // The low word first, then the high word, each without padding; in a
        // big-endian file the high word is the one stored first.
        std::snprintf(text, sizeof text, "0x%x%x", b.U32(b.bigEndian ? position + 4 : position),
                      b.U32(b.bigEndian ? position : position + 4));
        return position + 8;
    case 0x03:  // DW_FORM_block2
        return fixed(2) ? skip(2 + uint64_t{b.U16(position)}) : end;
    case 0x04:  // DW_FORM_block4
        return fixed(4) ? skip(4 + uint64_t{b.U32(position)}) : end;
    case 0x0A:  // DW_FORM_block1
        return fixed(1) ? skip(1 + uint64_t{b.U8(position)}) : end;
    case 0x09: {  // DW_FORM_block
        if (!here)
            return end;
        uint32_t length = 0;
        const int count = ReadUleb128(here, stop, &length);
        return skip(uint64_t(count) + length);
    }
    case 0x08: {  // DW_FORM_string
        if (!here || position >= end)
            return end;
        const uint64_t available = end - position;
        const void* nul = std::memchr(here, 0, available);
        const uint64_t length = nul ? static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - here) : available;
        const size_t shown = length < sizeof text - 1 ? static_cast<size_t>(length) : sizeof text - 1;
        std::memcpy(text, here, shown);
        text[shown] = '\0';
        return nul ? position + length + 1 : end;
    }
    case 0x0D: {  // DW_FORM_sdata: decoded, not shown
        int32_t ignored = 0;
        return here ? position + ReadSleb128(here, stop, &ignored) : end;
    }
    case 0x0F:    // DW_FORM_udata
    case 0x15: {  // DW_FORM_ref_udata
        uint32_t ignored = 0;
        return here ? position + ReadUleb128(here, stop, &ignored) : end;
    }
    case 0x0E:  // DW_FORM_strp: .debug_str is not read
        std::snprintf(text, sizeof text, "DW_FORM_strp not support \n");
        return skip(4);
    case 0x16: {  // DW_FORM_indirect: only the form code is skipped
        std::snprintf(text, sizeof text, "DW_FORM_indirect not support \n");
        uint32_t ignored = 0;
        return here ? position + ReadUleb128(here, stop, &ignored) : end;
    }
    default:
        std::snprintf(text, sizeof text, "Dwarf Error: Invalid or unhandled FORM value: %u.", form);
        return position;
    }
}

namespace {

// Searches the abbreviation section for the entry with the given code, as
// the dump reads it: one byte per field, and an entry that does not match
// ends 2 bytes after the first zero 16-bit word at an odd offset from its
// start. Returns the entry's offset in the image, or -1.
int64_t FindAbbreviation(const ElfBytes& b, uint64_t start, uint64_t size, uint8_t code)
{
    uint64_t entry = 0;
    while (entry < size) {
        if (b.U8(start + entry) == code)
            return static_cast<int64_t>(start + entry);
        uint64_t next = 0;
        for (uint64_t word = entry + 1; word + 1 < size; word += 2) {
            if (b.U8(start + word) == 0 && b.U8(start + word + 1) == 0) {
                next = word + 2;
                break;
            }
        }
        if (next == 0 || next >= size)
            return -1;
        entry = next;
    }
    return -1;
}

void DumpFirstEntry(const ElfImage* elf, const ElfBytes& b, uint64_t unit)
{
    if (!b.Contains(unit, 11))
        return;
    DebugTrace("  unit length:   0x%x", b.U32(unit));
    DebugTrace("  version:       %u", b.U16(unit + 4));
    DebugTrace("  abbrev offset: 0x%x", b.U32(unit + 6));
    DebugTrace("  address size:  %u", b.U8(unit + 10));
    if (!b.Contains(unit + 11, 1) || elf->abbrevSize == 0)
        return;
    const uint8_t code = b.U8(unit + 11);

    // The abbreviation section, cut to the part that lies inside the image.
    const uint64_t abbrevStart = elf->abbrevOffset;
    if (abbrevStart >= b.size)
        return;
    const uint64_t abbrevEnd = std::min<uint64_t>(b.size, abbrevStart + elf->abbrevSize);
    const int64_t found = FindAbbreviation(b, abbrevStart, abbrevEnd - abbrevStart, code);
    if (found < 0)
        return;
    const uint64_t entry = static_cast<uint64_t>(found);
    if (entry + 1 >= abbrevEnd)
        return;
    DebugTrace("  abbrev %u: %s", code, DwarfTagName(b.U8(entry + 1)));
    DebugTrace("  attributes:");
    uint64_t value = unit + 12;
    char text[DWARF_VALUE_TEXT_SIZE];
    for (uint64_t pair = entry + 3; pair + 1 < abbrevEnd; pair += 2) {
        const uint8_t attribute = b.U8(pair);
        const uint8_t form = b.U8(pair + 1);
        if (attribute == 0 && form == 0)
            break;
        DebugTrace("    %s", DwarfAttributeName(attribute));
        value = FormatFormValue(b, value, form, text);
        DebugTrace("      %s", text);
    }
}

}  // namespace

void DumpDebugInfo(ElfImage* elf)
{
    // Trace output is all this step produces; without a sink its search of
    // the abbreviations is wasted work on a large file.
    if (!DebugTraceActive() || !elf->sectionNames)
        return;
    const ElfBytes b = BytesOf(elf);
    const uint32_t count = b.U16(E_SHNUM);
    const uint64_t names = b.OffsetOf(elf->sectionNames);
    std::string scratch;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = SectionHeaderOffset(b, i);
        if (!b.Contains(at, SHDR_SIZE))
            break;
        const uint32_t nameOffset = b.U32(at + SH_NAME);
        if (IsReservedNameOffset(nameOffset))
            continue;
        const char* name = b.StringAt(names + nameOffset, scratch);
        if (std::strncmp(name, ".debug_info", 11) != 0)
            continue;
        // ".debug_info" and one separator character, then the suffix.
        const char* suffix = std::strlen(name) > 12 ? name + 12 : "";
        while (*suffix == '$')
            ++suffix;
        DebugTrace("DWARF section .debug_info, suffix '%s'", suffix);
        DumpFirstEntry(elf, b, b.U32(at + SH_OFFSET));
    }
}
