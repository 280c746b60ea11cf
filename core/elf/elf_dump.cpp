/*
 * Walks the tables of an ELF32 image, describes them through DebugTrace and warns about tables and
 * names that the file cuts short. Two steps also store what later ones need: DumpSectionHeaders
 * finds the section names and .debug_abbrev for DumpDebugInfo, and CollectDynamicValues finds the
 * strings and relocation table for DumpDynamicSection and DumpRelocations. Those two must
 * therefore run first, and must run even when no sink is installed. Reads go through ElfBytes, so
 * a damaged offset yields 0, an empty name or an early end of the walk.
 */
#include "elf/elf_dump.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "elf/debug_trace.h"
#include "elf/elf_bytes.h"
#include "elf/elf_names.h"
#include "elf/elf_warnings.h"

using namespace elf32;

namespace {

// The first program header of the given type that lies inside the image,
// as an offset; -1 when there is none.
int64_t FirstProgramHeader(const ElfBytes& b, uint32_t type)
{
    // In an image too short to hold the field this reads as 0, and the search finds nothing.
    const uint32_t count = b.U16(E_PHNUM);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = ProgramHeaderOffset(b, i);
        // Later headers lie at higher offsets, so once one does not fit, none after it can.
        if (!b.Contains(at, PHDR_SIZE))
            break;
        if (b.U32(at + P_TYPE) == type)
            return static_cast<int64_t>(at);
    }
    return -1;
}

// Walks dynamic entries from offset until DT_NULL or the end of the image.
// Returns true when the walk ended at DT_NULL.
template <typename Fn>
bool ForEachDynamicEntry(const ElfBytes& b, uint64_t offset, Fn fn)
{
    // The bound is the end of the image, not the size the segment or section declares, so DT_NULL
    // is what normally stops the walk. An offset outside the image gives no calls and returns
    // false.
    for (uint64_t at = offset; b.Contains(at, DYN_SIZE); at += DYN_SIZE) {
        const uint32_t tag = b.U32(at);
        if (tag == DT_NULL)
            return true;
        // An entry is two 32-bit words, the tag and then its value. DT_NULL itself is not passed
        // to fn.
        fn(tag, b.U32(at + 4));
    }
    return false;
}

// What a walk of dynamic entries from offset found, for one warning.
void WarnAboutDynamicEntries(const ElfBytes& b, uint64_t offset, bool endedAtNull, const char* what)
{
    if (endedAtNull)
        return;
    // If even the first entry does not fit, the offset itself is bad; otherwise the walk started
    // well and ran out of file.
    if (!b.Contains(offset, DYN_SIZE))
        ElfWarning(offset, "%s lies outside the file", what);
    else
        ElfWarning(offset, "%s runs to the end of the file without DT_NULL", what);
}

// Tags that DumpDynamicSection shows by name alone. nullptr means the tag is not listed, which the
// caller uses as its test.
const char* DynamicTagName(uint32_t tag)
{
    switch (tag) {
    case 2: return "PLTRELSZ";
    case 3: return "PLTGOT";
    case 12: return "INIT";
    case 13: return "FINI";
    case 15: return "RPATH";
    case 16: return "SYMBOLIC";
    case 20: return "PLTREL";
    case 21: return "DEBUG";
    case 22: return "TEXTREL";
    case 23: return "JMPREL";
    case 24: return "BIND_NOW";
    case 0x70000000: return "LOPROC";
    case 0x7FFFFFFF: return "HIPROC";
    default: return nullptr;
    }
}

// Tags shown together with their value in hex. DumpDynamicSection asks here first and turns to
// DynamicTagName only on nullptr, so a tag belongs in one of the two lists.
const char* DynamicValueTagName(uint32_t tag)
{
    switch (tag) {
    case 4: return "HASH";
    case 5: return "STRTAB";
    case 6: return "SYMTAB";
    case 7: return "RELA";
    case 8: return "RELASZ";
    case 9: return "RELAENT";
    case 10: return "STRSZ";
    case 11: return "SYMENT";
    case 17: return "REL";
    case 18: return "RELSZ";
    case 19: return "RELENT";
    default: return nullptr;
    }
}

}  // namespace

// Compares with single values, not a range: 0xFF01 is an ordinary offset. Both DumpSectionHeaders
// and DumpDebugInfo pass over a header whose name offset is listed here, so its section is never
// recognised by name.
bool IsReservedNameOffset(uint32_t nameOffset)
{
    switch (nameOffset) {
    case 0: case 0xFF00: case 0xFF1F: case 0xFF20: case 0xFF3F: case 0xFFF1: case 0xFFF2: case 0xFFFF:
        return true;
    default:
        return false;
    }
}

// Maps an address through the first PT_LOAD header only. With vaddr 0x8000 and file offset 0x1000,
// address 0x8200 gives position 0x1200. The result is bounded by the image, not by the segment's
// size, and may be the very end of the image.
const uint8_t* FilePositionOfAddress(const ElfImage* elf, uint32_t address)
{
    const ElfBytes b = BytesOf(elf);
    const int64_t load = FirstProgramHeader(b, PT_LOAD);
    if (load < 0)
        return nullptr;
    // Signed 64-bit arithmetic lets an address below the segment come out negative instead of
    // wrapping to a large offset: in the same example 0x6000 gives -0x1000 and so nullptr.
    const int64_t position = int64_t{address} - b.U32(load + P_VADDR) + b.U32(load + P_OFFSET);
    return position < 0 ? nullptr : b.At(static_cast<uint64_t>(position));
}

// Bytes 4 to 8 belong to the identification at the start of the file and are single bytes, so they
// read the same in either byte order.
void DumpElfHeader(ElfImage* elf)
{
    const ElfBytes b = BytesOf(elf);
    const ElfTypeNames type = ElfTypeName(b.U16(E_TYPE));
    DebugTrace("ELF header: type %s (%s)", type.shortName, type.longName);
    DebugTrace("  machine:     %s", ElfMachineName(b.U16(E_MACHINE)));
    DebugTrace("  class:       %s", ElfClassName(b.U8(4)));
    DebugTrace("  data:        %s", ElfDataName(b.U8(5)));
    // IsValidElf admits only version 1, so the other text never shows in
    // practice; it is kept for completeness.
    const uint8_t version = b.U8(6);
    char status[32];
    if (version == 1)
        std::snprintf(status, sizeof status, "(current)");
    else
        std::snprintf(status, sizeof status, "(unknown: %x)", version);
    DebugTrace("  version:     %u %s", version, status);
    DebugTrace("  OS/ABI:      %s", ElfOsAbiName(b.U8(7)));
    DebugTrace("  ABI version: %u", b.U8(8));
}

void DumpSectionHeaders(ElfImage* elf)
{
    const ElfBytes b = BytesOf(elf);
    const uint32_t count = b.U16(E_SHNUM);
    if (count == 0) {
        DebugTrace("There are no section headers in this file.");
        return;
    }
    const uint32_t namesIndex = b.U16(E_SHSTRNDX);
    // Index 0 means that the file has no name table. sectionNames then stays as it was, and while
    // it is null the sections below show empty names.
    if (namesIndex != 0 && namesIndex < count) {
        // The one place that honours e_shentsize, as the names table's
        // header is found by it.
        const uint64_t header = uint64_t{b.U32(E_SHOFF)} + uint64_t{namesIndex} * b.U16(E_SHENTSIZE);
        // Only the four bytes of the offset field are needed, so a header cut off after them still
        // serves.
        if (!b.Contains(header + SH_OFFSET, 4))
            ElfWarning(header, "header of the section-name table (section %u) lies outside the file", namesIndex);
        else if (!(elf->sectionNames = b.At(b.U32(header + SH_OFFSET))))
            ElfWarning(b.U32(header + SH_OFFSET), "section-name table (section %u) starts past the end of the file",
                       namesIndex);
    }
    NameDamage damage;
    std::string scratch;
    DebugTrace("Section headers: %u entries", count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = SectionHeaderOffset(b, i);
        // Stops at the first header that is not wholly inside. The trace above has already given
        // the declared count, which can be higher than the number of sections listed.
        if (!b.Contains(at, SHDR_SIZE))
            break;
        DebugTrace("Section [%u]", i);
        const uint32_t nameOffset = b.U32(at + SH_NAME);
        if (IsReservedNameOffset(nameOffset)) {
            DebugTrace("  name offset: 0x%x (reserved, no name)", nameOffset);
            // Skips the remaining fields too, not just the name.
            continue;
        }
        const char* name = "";
        if (elf->sectionNames) {
            ElfBytes::StringFit fit;
            const uint64_t nameAt = b.OffsetOf(elf->sectionNames) + nameOffset;
            name = b.StringAt(nameAt, scratch, &fit);
            damage.Note(fit, nameAt);
        }
        DebugTrace("  name:      %s", name);
        // The whole name must match, and if several sections carry it the last one wins. Offset
        // and size are stored as the file gives them; DumpFirstEntry cuts them to the image before
        // use.
        if (std::strcmp(name, ".debug_abbrev") == 0) {
            elf->abbrevOffset = b.U32(at + SH_OFFSET);
            elf->abbrevSize = b.U32(at + SH_SIZE);
        }
        DebugTrace("  type:      %s", SectionTypeName(b.U32(at + SH_TYPE)));
        const uint32_t flags = b.U32(at + SH_FLAGS);
        DebugTrace("  flags:");
        if (flags & 0x1)
            DebugTrace("    SHF_WRITE");
        if (flags & 0x2)
            DebugTrace("    SHF_ALLOC");
        if (flags & 0x4)
            DebugTrace("    SHF_EXECINSTR");
        // All four top bits must be set for this line; 0x80000000 alone prints nothing.
        if ((flags & 0xF0000000) == 0xF0000000)
            DebugTrace("    SHF_MASKPROC");
        DebugTrace("  end of flags");
        DebugTrace("  addr:      0x%08x", b.U32(at + SH_ADDR));
        DebugTrace("  offset:    0x%06x", b.U32(at + SH_OFFSET));
        DebugTrace("  size:      0x%06x", b.U32(at + SH_SIZE));
        DebugTrace("  link:      %u", b.U32(at + SH_LINK));
        DebugTrace("  info:      %u", b.U32(at + SH_INFO));
        DebugTrace("  addralign: %u", b.U32(at + SH_ADDRALIGN));
        DebugTrace("  entsize:   0x%x", b.U32(at + SH_ENTSIZE));
    }
    DebugTrace("End of section headers");
    // Reported after the loop, so a file with thousands of damaged names gives at most two
    // warnings, each with the first bad offset.
    damage.Report("section names");
}

void DumpProgramHeaders(ElfImage* elf)
{
    const ElfBytes b = BytesOf(elf);
    const uint32_t count = b.U16(E_PHNUM);
    if (count == 0) {
        DebugTrace("There are no program headers in this file.");
        return;
    }
    DebugTrace("Program headers:");
    DebugTrace("  %u entries", count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = ProgramHeaderOffset(b, i);
        if (!b.Contains(at, PHDR_SIZE))
            break;
        DebugTrace("Program header [%u]", i);
        DebugTrace("  type:   %s", SegmentTypeName(b.U32(at + P_TYPE)));
        DebugTrace("  offset: 0x%06x", b.U32(at + P_OFFSET));
        DebugTrace("  vaddr:  0x%08x", b.U32(at + P_VADDR));
        DebugTrace("  paddr:  0x%08x", b.U32(at + P_PADDR));
        DebugTrace("  filesz: 0x%05x", b.U32(at + P_FILESZ));
        DebugTrace("  memsz:  0x%05x", b.U32(at + P_MEMSZ));
        const uint32_t flags = b.U32(at + P_FLAGS);
        DebugTrace("  flags:");
        // The bits are tested from the lowest up, so flags of 5 print PF_X and then PF_R.
        if (flags & 0x1)
            DebugTrace("    PF_X");
        if (flags & 0x2)
            DebugTrace("    PF_W");
        if (flags & 0x4)
            DebugTrace("    PF_R");
        if ((flags & 0xF0000000) == 0xF0000000)
            DebugTrace("    PF_MASKPROC");
        DebugTrace("  end of flags");
        DebugTrace("  align:  0x%x", b.U32(at + P_ALIGN));
    }
    DebugTrace("End of program headers");
}

void CollectDynamicValues(ElfImage* elf)
{
    const ElfBytes b = BytesOf(elf);
    const int64_t dynamic = FirstProgramHeader(b, PT_DYNAMIC);
    if (dynamic < 0)
        return;
    const uint32_t entries = b.U32(dynamic + P_OFFSET);
    // The raw addresses are kept beside the mapped pointers to tell a missing tag (address 0) from
    // one whose address maps to no place in the file. Only the second deserves a warning.
    uint32_t stringsAddress = 0, relAddress = 0;
    // If a tag occurs twice, the later entry overwrites the earlier one.
    const bool ended = ForEachDynamicEntry(b, entries, [&](uint32_t tag, uint32_t value) {
        switch (tag) {
        case DT_STRTAB:
            elf->dynStrings = FilePositionOfAddress(elf, value);
            stringsAddress = value;
            break;
        case DT_REL:
            elf->relTable = FilePositionOfAddress(elf, value);
            relAddress = value;
            break;
        // Size and entry size are taken unchecked; DumpRelocations deals with a zero entry size
        // and with a table longer than the file.
        case DT_RELSZ: elf->relTableSize = value; break;
        case DT_RELENT: elf->relEntrySize = value; break;
        default: break;
        }
    });
    // Reported once here; the dynamic-section step walks the same entries.
    WarnAboutDynamicEntries(b, entries, ended, "dynamic segment");
    if (stringsAddress && !elf->dynStrings)
        ElfWarning(entries, "DT_STRTAB address 0x%08x lies in no part of the file; library names read as empty",
                   stringsAddress);
    if (relAddress && !elf->relTable)
        ElfWarning(entries, "DT_REL address 0x%08x lies in no part of the file; relocations are skipped", relAddress);
}

void DumpDynamicSection(ElfImage* elf)
{
    const ElfBytes b = BytesOf(elf);
    const int64_t dynamic = FirstProgramHeader(b, PT_DYNAMIC);
    if (dynamic < 0) {
        DebugTrace("There is no dynamic section in this file.");
        return;
    }
    std::string scratch;
    DebugTrace("Dynamic section:");
    // The result is ignored because CollectDynamicValues has already warned about a walk that did
    // not end at DT_NULL.
    ForEachDynamicEntry(b, b.U32(dynamic + P_OFFSET), [&](uint32_t tag, uint32_t value) {
        if (tag == DT_NEEDED || tag == 14) {
            // The value is an offset into the string table, not an address. OffsetOf needs a
            // pointer into the image, hence the test for null first.
            const char* name = elf->dynStrings ? b.StringAt(b.OffsetOf(elf->dynStrings) + value, scratch) : "";
            DebugTrace(tag == DT_NEEDED ? "  NEEDED    shared library: [%s]" : "  SONAME    library soname: [%s]",
                       name);
        } else if (const char* valueTag = DynamicValueTagName(tag)) {
            DebugTrace("  %-9s 0x%x", valueTag, value);
        } else if (const char* flagTag = DynamicTagName(tag)) {
            DebugTrace("  %s", flagTag);
        }
        // Follows each entry, so a tag in neither list still leaves this separator in the trace.
        DebugTrace("  --");
    });
    DebugTrace("End of dynamic section");
}

void DumpRelocations(ElfImage* elf)
{
    // The second test also guards the division below against zero.
    if (!elf->relTable || elf->relEntrySize == 0)
        return;
    const ElfBytes b = BytesOf(elf);
    // DT_RELENT affects only the count: 48 bytes with an entry size of 12 give 4 entries, which
    // the loop then reads 8 bytes apart.
    const uint32_t count = elf->relTableSize / elf->relEntrySize;
    DebugTrace("Relocations (DT_REL):");
    // Entries are 8 bytes apart, whatever DT_RELENT claims.
    const uint64_t start = b.OffsetOf(elf->relTable);
    if (!b.Contains(start, uint64_t{count} * REL_STEP))
        ElfWarning(start, "relocation table: %u entries declared, %llu inside the file", count,
                   static_cast<unsigned long long>(start <= b.size ? (b.size - start) / REL_STEP : 0));
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = start + uint64_t{i} * REL_STEP;
        // The shortfall was warned about above; the entries that do fit are still shown.
        if (!b.Contains(at, REL_STEP))
            break;
        // The upper 24 bits are the symbol index and the low byte the type: 0x517 is symbol 5,
        // type 23.
        const uint32_t info = b.U32(at + 4);
        DebugTrace("  offset 0x%08x  symbol %u  type %u", b.U32(at), info >> 8, info & 0xFF);
        DebugTrace("  --");
    }
    DebugTrace("End of relocations");
}

void DumpInterpreter(ElfImage* elf)
{
    const ElfBytes b = BytesOf(elf);
    const int64_t interp = FirstProgramHeader(b, PT_INTERP);
    if (interp < 0)
        return;
    std::string scratch;
    ElfBytes::StringFit fit;
    const uint32_t offset = b.U32(interp + P_OFFSET);
    DebugTrace("Program interpreter: %s", b.StringAt(offset, scratch, &fit));
    // Used here for a single string, to get the same two warnings as the section names.
    NameDamage damage;
    damage.Note(fit, offset);
    damage.Report("interpreter paths");
}

// Starts from the section table instead of the program headers, and finds its own string table, so
// it does not depend on CollectDynamicValues. FilePositionOfAddress still needs a PT_LOAD header;
// without one the names print empty.
void DumpNeededLibraries(ElfImage* elf)
{
    const ElfBytes b = BytesOf(elf);
    const uint32_t count = b.U16(E_SHNUM);
    int64_t dynamic = -1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = SectionHeaderOffset(b, i);
        if (!b.Contains(at, SHDR_SIZE))
            break;
        if (b.U32(at + SH_TYPE) == SHT_DYNAMIC) {
            dynamic = static_cast<int64_t>(at);
            break;
        }
    }
    if (dynamic < 0)
        return;
    const uint64_t entries = b.U32(dynamic + SH_OFFSET);
    const uint8_t* strings = nullptr;
    // Kept apart from strings because the first DT_STRTAB counts even when its address maps to
    // nullptr. A null pointer alone could not show that the tag had been seen.
    bool haveStrings = false;
    const bool ended = ForEachDynamicEntry(b, entries, [&](uint32_t tag, uint32_t value) {
        if (tag == DT_STRTAB && !haveStrings) {
            strings = FilePositionOfAddress(elf, value);
            haveStrings = true;
        }
    });
    // The segment's walk has already reported entries that run off the end;
    // a section placed elsewhere gets its own word.
    const int64_t segment = FirstProgramHeader(b, PT_DYNAMIC);
    // Equal offsets mean the same entries, already reported by CollectDynamicValues, so warning
    // again would only repeat it.
    if (segment < 0 || b.U32(segment + P_OFFSET) != entries)
        WarnAboutDynamicEntries(b, entries, ended, "dynamic section");
    std::string scratch;
    DebugTrace("Needed libraries:");
    // A second walk is needed because DT_NEEDED entries may come before DT_STRTAB, and their names
    // cannot be read until the table is known.
    ForEachDynamicEntry(b, entries, [&](uint32_t tag, uint32_t value) {
        if (tag == DT_NEEDED)
            DebugTrace("  %s", strings ? b.StringAt(b.OffsetOf(strings) + value, scratch) : "");
    });
}
