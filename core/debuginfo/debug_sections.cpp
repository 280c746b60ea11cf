/*
 * Locates the debug sections of an ELF32 image, sorts the units of .debug_info into usable ones
 * and ones to blank, and can build a copy with the latter overwritten. FindDebugSections runs
 * first and records only spans that fit in the file. CheckDebugUnits then reads through those
 * spans by raw pointer, so it must get the same bytes. NeutralizedCopy takes the results of both.
 * Problems go to the complaint callback, and the walk carries on wherever the next header can
 * still be found.
 */
#include "debuginfo/debug_sections.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "elf/elf_bytes.h"

namespace {

constexpr uint32_t SHF_ALLOC = 2;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHF_COMPRESSED = 0x800;

// A reader over one section that knows its end and remembers running past it.
struct Cursor {
    const uint8_t* data;
    uint64_t size;
    uint64_t pos;
    bool bigEndian;
    bool failed = false;

    // Compares by subtraction because pos + n could wrap for a huge n. The pos <= size test has to
    // come first, or size - pos would itself wrap.
    bool Has(uint64_t n) const { return pos <= size && n <= size - pos; }
    // Reads n bytes in the file's byte order, most significant first: little-endian 34 12 takes
    // 12, then 34, giving 0x1234. A short read returns 0 and moves to the end. Since failed is
    // never cleared, a caller can read several fields and test it once.
    uint64_t Fixed(int n)
    {
        if (!Has(static_cast<uint64_t>(n))) {
            failed = true;
            pos = size;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            const uint64_t b = data[pos + static_cast<uint64_t>(bigEndian ? i : n - 1 - i)];
            v = v << 8 | b;
        }
        pos += static_cast<uint64_t>(n);
        return v;
    }
    // Each byte adds seven bits, lowest group first, and its top bit says another follows: 81 02
    // gives 1 + (2 << 7) = 257.
    uint64_t Uleb()
    {
        uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            if (!Has(1)) {
                failed = true;
                return 0;
            }
            const uint8_t b = data[pos++];
            // Shifting a 64-bit value by 64 or more is undefined, so the bits of overlong
            // encodings are dropped while their bytes are still consumed.
            if (shift < 64)
                v |= uint64_t{b & 0x7Fu} << shift;
            if (!(b & 0x80))
                return v;
            // Bounds the loop: a twelfth byte (shift 77) that still asks for another fails the
            // read.
            if (shift > 70) {  // longer than any value the format has
                failed = true;
                return 0;
            }
        }
    }
};

constexpr uint64_t DW_FORM_implicit_const = 0x21;

// Parses the abbreviation table at offset: entries of (code, tag, children,
// attribute/form pairs up to 0/0) until a code of 0. Returns an empty string
// when it is sound, otherwise why not.
std::string CheckAbbrevTable(const uint8_t* bytes, const DebugSections& s, uint64_t offset, uint64_t* failedAt)
{
    // The cursor is based at the section start, not at the table, so entry positions can be
    // reported directly as section offsets.
    Cursor c{bytes + s.abbrev.offset, s.abbrev.size, offset, s.bigEndian};
    for (;;) {
        const uint64_t entry = c.pos;
        const uint64_t code = c.Uleb();
        if (c.failed) {
            *failedAt = entry;
            return "abbreviation table runs past the end of the section";
        }
        if (code == 0)
            return {};
        const uint64_t tag = c.Uleb();
        c.Fixed(1);
        if (c.failed || tag == 0) {
            *failedAt = entry;
            return c.failed ? "abbreviation table runs past the end of the section" : "abbreviation with tag 0";
        }
        for (;;) {
            const uint64_t name = c.Uleb();
            const uint64_t form = c.Uleb();
            // This form keeps its value in the abbreviation table itself. Left unread, the value
            // would be taken for the next attribute/form pair and shift everything after it.
            if (form == DW_FORM_implicit_const)
                c.Uleb();  // its value is a signed LEB128: the same bytes' shape
            if (c.failed) {
                *failedAt = entry;
                return "abbreviation table runs past the end of the section";
            }
            // Both halves must be zero to end the list; a pair with a single zero is stepped over
            // like any other.
            if (name == 0 && form == 0)
                break;
        }
    }
}

// Only complains. A bad length ends the walk because the next table starts where this one ends,
// while an unknown version is reported and stepped over.
void CheckLineUnits(const uint8_t* bytes, const DebugSections& s, SectionComplaint complain, void* context)
{
    Cursor c{bytes + s.line.offset, s.line.size, 0, s.bigEndian};
    while (c.pos < c.size) {
        const uint64_t start = c.pos;
        const uint64_t length = c.Fixed(4);
        if (c.failed || length >= 0xFFFFFFF0u || !c.Has(length)) {
            complain(context, "line table length runs past the end of the section", ".debug_line", start);
            return;
        }
        const uint64_t end = c.pos + length;
        const uint64_t version = c.Fixed(2);
        if (c.failed || version < 2 || version > 5)
            complain(context, "line table of unknown version " + std::to_string(version), ".debug_line", start);
        c.pos = end;
    }
}

}  // namespace

bool DebugSections::InLoadedSection(uint32_t address) const
{
    for (const AllocRange& r : loaded) {
        // The offset into the range is compared, since address + size can wrap at the top of the
        // address space. For a section at 0xFFFFFF00 of size 0x100, address 0xFFFFFFFF gives 0xFF
        // < 0x100 and matches.
        if (address >= r.address && address - r.address < r.size)
            return true;
    }
    return false;
}

int FindDebugSections(const uint8_t* bytes, uint64_t size, DebugSections* sections, SectionComplaint complain,
                      void* context)
{
    *sections = DebugSections{};
    // Clamped rather than just cast, since a cast would turn a size of 0x100000010 into 0x10.
    if (!IsValidElf(bytes, static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size)))
        return -1;
    const ElfBytes b{bytes, size, bytes[5] == 2};
    sections->bigEndian = b.bigEndian;
    const uint64_t count = b.U16(elf32::E_SHNUM);
    const uint64_t names = b.U16(elf32::E_SHSTRNDX);
    // An image without section headers is still accepted; it simply yields no spans and no loaded
    // ranges.
    if (count == 0 || b.U32(elf32::E_SHOFF) == 0)
        return 0;
    // The whole table must fit before any header is read. The count comes from a 16-bit field, so
    // the product cannot overflow.
    if (b.U16(elf32::E_SHENTSIZE) != elf32::SHDR_SIZE ||
        !b.Contains(b.U32(elf32::E_SHOFF), count * elf32::SHDR_SIZE)) {
        complain(context, "section header table lies outside the file", "", b.U32(elf32::E_SHOFF));
        return 0;
    }
    uint64_t namesOffset = 0, namesSize = 0;
    if (names < count) {
        const uint64_t h = SectionHeaderOffset(b, names);
        namesOffset = b.U32(h + elf32::SH_OFFSET);
        namesSize = b.U32(h + elf32::SH_SIZE);
        // With an unusable name table namesSize stays 0, so no section gets a name, but the loaded
        // ranges are still collected below.
        if (!b.Contains(namesOffset, namesSize))
            namesSize = 0;
    }
    // Index 0 is the reserved null section header in ELF.
    for (uint64_t i = 1; i < count; ++i) {
        const uint64_t h = SectionHeaderOffset(b, i);
        const uint32_t type = b.U32(h + elf32::SH_TYPE);
        const uint32_t flags = b.U32(h + elf32::SH_FLAGS);
        const uint32_t address = b.U32(h + elf32::SH_ADDR);
        const uint64_t offset = b.U32(h + elf32::SH_OFFSET);
        const uint64_t length = b.U32(h + elf32::SH_SIZE);
        // Recorded before the name and type tests, so unnamed sections count, and so do those
        // without file contents such as .bss, where zero-initialised variables live.
        if ((flags & SHF_ALLOC) && length)
            sections->loaded.push_back({address, static_cast<uint32_t>(length)});
        const uint64_t nameAt = b.U32(h + elf32::SH_NAME);
        if (nameAt >= namesSize)
            continue;
        const char* name = reinterpret_cast<const char*>(bytes + namesOffset + nameAt);
        const size_t room = static_cast<size_t>(namesSize - nameAt);
        const size_t nameLength = strnlen(name, room);
        // No NUL was found before the end of the name table, so the name is cut off and cannot be
        // matched.
        if (nameLength == room)
            continue;
        SectionSpan* span = nullptr;
        const std::string n(name, nameLength);
        if (n == ".debug_info")
            span = &sections->info;
        else if (n == ".debug_abbrev")
            span = &sections->abbrev;
        else if (n == ".debug_str")
            span = &sections->str;
        else if (n == ".debug_line")
            span = &sections->line;
        // A NOBITS section occupies no file bytes, so its offset and size do not describe readable
        // data.
        if (!span || type == SHT_NOBITS)
            continue;
        if (flags & SHF_COMPRESSED) {
            complain(context, "compressed debug sections are not read", n.c_str(), 0);
            continue;
        }
        // Later code indexes the image by these spans without checking the file size again. If a
        // name occurs twice, the last section to get past this point wins.
        if (!b.Contains(offset, length)) {
            complain(context, "section lies outside the file", n.c_str(), 0);
            continue;
        }
        *span = SectionSpan{offset, length, true};
    }
    return 0;
}

UnitCheck CheckDebugUnits(const uint8_t* bytes, const DebugSections& s, SectionComplaint complain, void* context)
{
    UnitCheck units;
    if (s.str.present && s.str.size && bytes[s.str.offset + s.str.size - 1] != 0)
        complain(context, "string section does not end with a NUL", ".debug_str", s.str.size - 1);
    if (s.line.present)
        CheckLineUnits(bytes, s, complain, context);
    if (!s.info.present)
        return units;
    if (!s.abbrev.present) {
        complain(context, "no .debug_abbrev section for the units", ".debug_info", 0);
        return units;
    }
    // Units may share an abbreviation table; remembering the verdict by offset parses each table
    // once and reports a bad one once.
    std::unordered_map<uint64_t, bool> abbrevSound;
    Cursor c{bytes + s.info.offset, s.info.size, 0, s.bigEndian};
    while (c.pos < c.size) {
        const uint64_t start = c.pos;
        const uint64_t length = c.Fixed(4);
        if (c.failed || length >= 0xFFFFFFF0u) {
            complain(context, length >= 0xFFFFFFF0u ? "unit uses 64-bit DWARF, which ELF32 firmware never needs"
                                                    : "unit header is cut short",
                     ".debug_info", start);
            break;
        }
        if (!c.Has(length)) {
            complain(context, "unit length " + std::to_string(length) + " runs past the end of the section",
                     ".debug_info", start);
            break;
        }
        const uint64_t end = c.pos + length;
        // The header is read through a second cursor that ends with the unit, so a short unit
        // fails instead of borrowing bytes from its neighbour. The outer cursor moves on at once,
        // which lets each continue below go straight to the next unit.
        Cursor h{bytes + s.info.offset, end, c.pos, s.bigEndian};
        c.pos = end;
        const uint64_t version = h.Fixed(2);
        // Headers before version 5 have no unit type, so the default of 1, a compile unit, lets
        // them pass the type test below.
        uint64_t abbrevOffset = 0, addressSize = 0, unitType = 1;
        // Version 5 also swapped the last two fields: address size now comes before the
        // abbreviation offset.
        if (version >= 5) {
            unitType = h.Fixed(1);
            addressSize = h.Fixed(1);
            abbrevOffset = h.Fixed(4);
        } else {
            abbrevOffset = h.Fixed(4);
            addressSize = h.Fixed(1);
        }
        const CheckedUnit unit{start, end, static_cast<uint16_t>(version)};
        // 11 bytes is the header up to version 4: length 4, version 2, abbreviation offset 4,
        // address size 1. NeutralizedCopy writes a header of that shape.
        if (h.failed || end - start < 11) {
            complain(context, "unit header is longer than the unit", ".debug_info", start);
            units.blanked.push_back(unit);
            continue;
        }
        if (version < 2 || version > 5) {
            complain(context, "unit of unknown version " + std::to_string(version), ".debug_info", start);
            units.blanked.push_back(unit);
            continue;
        }
        // 1 is a compile unit and 3 a partial unit. Other types enter neither list, so their bytes
        // stay as they are in the copy.
        if (unitType != 1 && unitType != 3) {
            // Type, skeleton and split units hold no variables of ours.
            continue;
        }
        if (addressSize != 4) {
            complain(context, "unit address size " + std::to_string(addressSize) + " in a 32-bit file",
                     ".debug_info", start);
            units.blanked.push_back(unit);
            continue;
        }
        if (abbrevOffset >= s.abbrev.size) {
            complain(context, "abbreviation offset " + std::to_string(abbrevOffset) + " past .debug_abbrev",
                     ".debug_info", start);
            units.blanked.push_back(unit);
            continue;
        }
        auto known = abbrevSound.find(abbrevOffset);
        if (known == abbrevSound.end()) {
            uint64_t failedAt = 0;
            const std::string why = CheckAbbrevTable(bytes, s, abbrevOffset, &failedAt);
            if (!why.empty())
                complain(context, why, ".debug_abbrev", failedAt);
            known = abbrevSound.emplace(abbrevOffset, why.empty()).first;
        }
        if (!known->second) {
            units.blanked.push_back(unit);
            continue;
        }
        // Has to run before the push below. The first sound unit lends its table offset to the
        // blanked headers, which need one that parses.
        if (units.sound.empty())
            units.soundAbbrevOffset = static_cast<uint32_t>(abbrevOffset);
        units.sound.push_back(unit);
    }
    // Without a sound unit there is no table for blanked headers to refer to, and no unit behind
    // them worth reaching.
    if (units.sound.empty())
        units.blanked.clear();
    return units;
}

std::vector<uint8_t> NeutralizedCopy(const uint8_t* bytes, uint64_t size, const DebugSections& s,
                                     const UnitCheck& check)
{
    std::vector<uint8_t> copy(bytes, bytes + size);
    // Writes the low n bytes of value in the image's byte order: the version 4 becomes 04 00 in a
    // little-endian file and 00 04 in a big-endian one.
    const auto put = [&](uint64_t at, uint64_t value, int n) {
        for (int i = 0; i < n; ++i)
            copy[at + static_cast<uint64_t>(i)] =
                static_cast<uint8_t>(value >> (8 * (s.bigEndian ? n - 1 - i : i)));
    };
    for (const CheckedUnit& u : check.blanked) {
        const uint64_t at = s.info.offset + u.offset;
        const uint64_t end = s.info.offset + u.end;
        if (u.end - u.offset < 11)
            continue;  // too short to hold a header: the library stops here too
        // The length field at the start is left alone, so the unit keeps its extent and the
        // offsets of later units still hold. Version, abbreviation offset and address size follow
        // in version 4 order, filling bytes 4 to 10.
        put(at + 4, 4, 2);
        put(at + 6, check.soundAbbrevOffset, 4);
        copy[at + 10] = 4;
        // A zero byte is abbreviation code 0, a null entry. A unit with length 32 spans 36 bytes,
        // so bytes 11 to 35 become 25 null entries.
        std::fill(copy.begin() + static_cast<long>(at + 11), copy.begin() + static_cast<long>(end), 0);
    }
    return copy;
}
