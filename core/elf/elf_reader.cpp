// Identification, the read in its fixed order of steps, and the symbol walk.
#include <cstring>
#include <string>

#include "elf/debug_trace.h"
#include "elf/dwarf_dump.h"
#include "elf/elf_bytes.h"
#include "elf/elf_dump.h"
#include "elf/elf_image.h"
#include "elf/elf_names.h"
#include "elf/elf_warnings.h"

using namespace elf32;

// The length test comes before any byte is looked at, and it also guarantees that the whole ELF
// header lies inside the image for the steps that follow. Byte 5, the data encoding, is left
// unchecked because ReadElfImage gives every value a meaning.
bool IsValidElf(const uint8_t* bytes, uint32_t length)
{
    if (!bytes || length < EHDR_SIZE)
        return false;
    if (bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F')
        return false;
    return bytes[4] == 1 && bytes[6] == 1;
}

namespace {

// CloseElfFile does not reset these fields, so clearing them here keeps pointers into a released
// buffer away from the next read. The file's bytes, its size and the installed sink are left
// alone.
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

// Returns the position of the section header, not of the symbols themselves. Only SHT_SYMTAB
// counts: a file with just a dynamic symbol table yields nullptr, and ExtractSymbols then does
// nothing.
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

// Whole entries of entrySize bytes from offset that lie inside the image.
uint64_t EntriesInside(const ElfBytes& b, uint64_t offset, uint64_t entrySize)
{
    // Without the comparison an offset past the end would wrap the unsigned subtraction to a huge
    // count. With a size of 1000, offset 900 and 40-byte entries, 100 / 40 gives 2 whole entries.
    // entrySize must not be 0.
    return offset <= b.size ? (b.size - offset) / entrySize : 0;
}

// One warning per header table that the file declares longer than it is;
// the walks then stop at its last whole header without a word.
void WarnAboutHeaderTables(const ElfBytes& b)
{
    struct Table {
        const char* what;
        uint32_t offset, count, entrySize;
    } tables[] = {
        {"section header table", b.U32(E_SHOFF), b.U16(E_SHNUM), SHDR_SIZE},
        {"program header table", b.U32(E_PHOFF), b.U16(E_PHNUM), PHDR_SIZE},
    };
    for (const Table& t : tables) {
        // A count of 0 means no table, so its offset is not judged.
        if (t.count == 0 || b.Contains(t.offset, uint64_t{t.count} * t.entrySize))
            continue;
        const uint64_t inside = EntriesInside(b, t.offset, t.entrySize);
        ElfWarning(t.offset, "%s: %u entries declared, %llu inside the file", t.what, t.count,
                   static_cast<unsigned long long>(inside));
    }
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

// Finds the names through the header's linked section, then walks the entries in table order,
// tracing each one and passing the sized ones to the sink. Damage to the names or the table costs
// names or trailing entries and leads to warnings, not to a failure the caller could see.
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
    // Reset first, so that a rejected link cannot leave the names of an earlier table in use.
    elf->symbolNames = nullptr;
    const uint64_t linked = SectionHeaderOffset(b, link);
    // Both tests are needed: a link beyond the declared section count may still land on bytes
    // inside the file that are not a section header.
    if (link >= b.U16(E_SHNUM) || !b.Contains(linked, SHDR_SIZE)) {
        ElfWarning(header + SH_LINK, "symbol table links to section %u, which is not in the file; names read as empty",
                   link);
    } else if (const uint32_t type = b.U32(linked + SH_TYPE); type != SHT_STRTAB) {
        ElfWarning(linked, "symbol table links to section %u of type %u, not a string table; names read as empty",
                   link, type);
    } else {
        const uint32_t offset = b.U32(linked + SH_OFFSET);
        elf->symbolNames = b.At(offset);
        if (!elf->symbolNames)
            ElfWarning(offset, "symbol names (section %u) start past the end of the file; names read as empty", link);
    }

    // The count ignores sh_entsize: a trailing partial entry is dropped.
    const uint32_t tableSize = b.U32(header + SH_SIZE);
    // With 16-byte entries, a table size of 100 gives 6 entries and 4 ignored bytes.
    const uint32_t count = tableSize / SYM_SIZE;
    const uint64_t entries = b.U32(header + SH_OFFSET);
    if (tableSize % SYM_SIZE != 0)
        ElfWarning(header + SH_SIZE, "symbol table size %u is not a multiple of %u; the last %u bytes are ignored",
                   tableSize, SYM_SIZE, tableSize % SYM_SIZE);
    if (count > 0 && !b.Contains(entries, uint64_t{count} * SYM_SIZE))
        ElfWarning(entries, "symbol table: %u entries declared, %llu inside the file", count,
                   static_cast<unsigned long long>(EntriesInside(b, entries, SYM_SIZE)));
    const uint64_t names = elf->symbolNames ? b.OffsetOf(elf->symbolNames) : 0;
    NameDamage damage;
    std::string scratch;
    DebugTrace("Symbol table:");
    DebugTrace("  %u entries", count);
    for (uint32_t i = 0; i < count; ++i) {
        // Computed in 64 bits: an entry offset near 4 GiB would wrap in 32 bits and point back to
        // the start of the file.
        const uint64_t at = entries + uint64_t{i} * SYM_SIZE;
        if (!b.Contains(at, SYM_SIZE))
            break;
        // Without a string table the sink still gets a valid empty string, not nullptr.
        const char* name = "";
        if (elf->symbolNames) {
            ElfBytes::StringFit fit;
            const uint64_t nameAt = names + b.U32(at + ST_NAME);
            // The name may point into scratch, which the next round reuses, so the trace and the
            // sink must be done with it within this round.
            name = b.StringAt(nameAt, scratch, &fit);
            damage.Note(fit, nameAt);
        }
        const uint32_t value = b.U32(at + ST_VALUE);
        const uint32_t size = b.U32(at + ST_SIZE);
        DebugTrace("  Symbol [%u]", i);
        if (elf->symbolNames)
            DebugTrace("    name:    %s", name);
        else
            DebugTrace("    name:    (no string table)");
        DebugTrace("    value:   0x%08x", value);
        DebugTrace("    size:    %u", size);
        // Size alone decides what is delivered; type, binding and section are not consulted.
        // Symbols of size 0 appear in the trace only.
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
    // Name damage is gathered during the walk and reported once, after the table's closing line.
    damage.Report("symbol names");
}

// Returns -1 only from the two early exits; damage met by the later steps does not change the
// result of 0. After a refusal image still points at the bytes, while the other reader fields stay
// cleared.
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
    // Must follow the choice of byte order, because the offsets and counts it checks are
    // multi-byte fields.
    WarnAboutHeaderTables(BytesOf(elf));

    DumpElfHeader(elf);
    DumpSectionHeaders(elf);
    DumpDebugInfo(elf);
    DumpProgramHeaders(elf);
    // Has to stay ahead of the dynamic section and relocation dumps, since it fills the string and
    // relocation table fields for later steps.
    CollectDynamicValues(elf);
    DumpDynamicSection(elf);
    DumpRelocations(elf);
    ExtractSymbols(elf, FirstSymbolTable(BytesOf(elf)));
    DumpInterpreter(elf);
    DumpNeededLibraries(elf);
    return 0;
}
