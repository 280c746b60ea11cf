// Identification, the read in its fixed order of steps, and the symbol walk.
#include <cstring>
#include <string>

#include "elf/debug_trace.h"
#include "elf/dwarf_dump.h"
#include "elf/elf_bytes.h"
#include "elf/elf_dump.h"
#include "elf/elf_image.h"
#include "elf/elf_names.h"

using namespace elf32;

bool IsValidElf(const uint8_t* bytes, uint32_t length)
{
    if (!bytes || length < EHDR_SIZE)
        return false;
    if (bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F')
        return false;
    return bytes[4] == 1 && bytes[6] == 1;
}

namespace {

void ClearReadState(ElfImage* elf)
{
    elf->image = nullptr;
    elf->sectionNames = nullptr;
    elf->symbolNames = nullptr;
    elf->abbrevOffset = 0;
    elf->abbrevSize = 0;
    elf->dynStrings = nullptr;
    elf->relTable = nullptr;
    elf->relTableSize = 0;
    elf->relEntrySize = 0;
    elf->bigEndian = false;
}

const uint8_t* FirstSymbolTable(const ElfBytes& b)
{
    const uint32_t count = b.U16(E_SHNUM);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = SectionHeaderOffset(b, i);
        if (!b.Contains(at, SHDR_SIZE))
            break;
        if (b.U32(at + SH_TYPE) == SHT_SYMTAB)
            return b.At(at);
    }
    return nullptr;
}

void TraceSectionIndex(uint16_t index)
{
    switch (index) {
    case SHN_UNDEF: DebugTrace("    section: UND (undefined)"); break;
    case SHN_ABS: DebugTrace("    section: ABS (absolute)"); break;
    case SHN_COMMON: DebugTrace("    section: COMMON"); break;
    default: DebugTrace("    section: %u", index); break;
    }
}

}  // namespace

void ExtractSymbols(ElfImage* elf, const uint8_t* symbolTableHeader)
{
    if (!symbolTableHeader)
        return;
    const ElfBytes b = BytesOf(elf);
    const uint64_t header = b.OffsetOf(symbolTableHeader);
    if (!b.Contains(header, SHDR_SIZE))
        return;

    // A link outside the section header table, or to a section that is not
    // a string table, leaves the names empty.
    const uint32_t link = b.U32(header + SH_LINK);
    elf->symbolNames = nullptr;
    if (link < b.U16(E_SHNUM)) {
        const uint64_t linked = SectionHeaderOffset(b, link);
        if (b.Contains(linked, SHDR_SIZE) && b.U32(linked + SH_TYPE) == SHT_STRTAB)
            elf->symbolNames = b.At(b.U32(linked + SH_OFFSET));
    }

    // The count ignores sh_entsize: a trailing partial entry is dropped.
    const uint32_t count = b.U32(header + SH_SIZE) / SYM_SIZE;
    const uint64_t entries = b.U32(header + SH_OFFSET);
    const uint64_t names = elf->symbolNames ? b.OffsetOf(elf->symbolNames) : 0;
    std::string scratch;
    DebugTrace("Symbol table:");
    DebugTrace("  %u entries", count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = entries + uint64_t{i} * SYM_SIZE;
        if (!b.Contains(at, SYM_SIZE))
            break;
        const char* name = elf->symbolNames ? b.StringAt(names + b.U32(at + ST_NAME), scratch) : "";
        const uint32_t value = b.U32(at + ST_VALUE);
        const uint32_t size = b.U32(at + ST_SIZE);
        DebugTrace("  Symbol [%u]", i);
        if (elf->symbolNames)
            DebugTrace("    name:    %s", name);
        else
            DebugTrace("    name:    (no string table)");
        DebugTrace("    value:   0x%08x", value);
        DebugTrace("    size:    %u", size);
        if (elf->symbolSink && size != 0)
            elf->symbolSink(name, value, size);
        const uint8_t info = b.U8(at + ST_INFO);
        const uint16_t section = b.U16(at + ST_SHNDX);
        DebugTrace("    binding: %s", SymbolBindingName(info, section));
        DebugTrace("    type:    %s", SymbolTypeName(info));
        DebugTrace("    other:   0x%x", b.U8(at + ST_OTHER));
        TraceSectionIndex(section);
    }
    DebugTrace("End of symbol table");
}

int ReadElfImage(ElfImage* elf)
{
    ClearReadState(elf);
    if (!elf->base)
        return -1;
    elf->image = elf->base;
    if (!IsValidElf(elf->image, elf->fileSize)) {
        DebugTrace("Not a 32-bit ELF file of version 1; nothing read.");
        return -1;
    }
    // EI_DATA 2 is a big-endian file; every other value reads little-endian.
    elf->bigEndian = elf->image[5] == 2;

    DumpElfHeader(elf);
    DumpSectionHeaders(elf);
    DumpDebugInfo(elf);
    DumpProgramHeaders(elf);
    CollectDynamicValues(elf);
    DumpDynamicSection(elf);
    DumpRelocations(elf);
    ExtractSymbols(elf, FirstSymbolTable(BytesOf(elf)));
    DumpInterpreter(elf);
    DumpNeededLibraries(elf);
    return 0;
}
