/*
 * Assembles a small little-endian ELF32 file in memory, with one DWARF 4 unit whose entries the
 * caller writes piece by piece. The calls append to the unit in order, while labels and references
 * are only noted down. Build then works on a copy: it fills in the length and the references, adds
 * the fixed abbreviation table and wraps everything in sections. Values are not checked against
 * that table, so callers must write them in its attribute order, which also lets tests write
 * damaged entries.
 */
#include "dwarf_builder.h"

#include <cstring>

namespace {

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
}

void Append32(std::vector<uint8_t>& v, uint32_t x)
{
    v.resize(v.size() + 4);
    Put32(v, v.size() - 4, x);
}

void Append16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// Tags, attributes and forms of the abbreviations, in the format's numbers.
std::vector<uint8_t> AbbrevTable()
{
    constexpr uint8_t string = 0x08, data1 = 0x0b, data4 = 0x06, ref4 = 0x13, exprloc = 0x18;
    constexpr uint8_t name = 0x03, byteSize = 0x0b, type = 0x49, location = 0x02, encoding = 0x3e,
                      upperBound = 0x2f, memberLocation = 0x38;
    // Each row is the code, the tag, a flag for children, then pairs of attribute and form. All
    // values are below 0x80, so each fits in a single LEB128 byte.
    const std::vector<std::vector<uint8_t>> entries = {
        {1, 0x11, 1, name, string},
        {2, 0x34, 0, name, string, type, ref4, location, exprloc},
        {3, 0x16, 0, name, string, type, ref4},
        {4, 0x24, 0, name, string, byteSize, data1, encoding, data1},
        {5, 0x01, 1, type, ref4},
        {6, 0x21, 0, upperBound, data4},
        {7, 0x13, 1, name, string, byteSize, data4},
        {8, 0x0d, 0, name, string, type, ref4, memberLocation, data4},
        {9, 0x0f, 0, byteSize, data1, type, ref4},
    };
    std::vector<uint8_t> out;
    for (const auto& e : entries) {
        out.insert(out.end(), e.begin(), e.end());
        // A pair of zeros ends one abbreviation, and the single zero after the loop ends the
        // table.
        out.push_back(0);
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

}  // namespace

DwarfBuilder::DwarfBuilder()
{
    // The header takes 4 + 2 + 4 + 1 = 11 bytes, so the first entry starts at offset 11.
    Append32(info_, 0);  // length, patched by Build
    Append16(info_, 4);  // version
    Append32(info_, 0);  // abbreviation offset
    info_.push_back(4);  // address size
}

void DwarfBuilder::Label(const std::string& name)
{
    // The offset counts from the start of the unit, as ref4 expects. Call this right before the
    // Entry it names.
    labels_[name] = static_cast<uint32_t>(info_.size());
}

void DwarfBuilder::String(const std::string& s)
{
    info_.insert(info_.end(), s.begin(), s.end());
    info_.push_back(0);
}

void DwarfBuilder::U32(uint32_t v)
{
    Append32(info_, v);
}

void DwarfBuilder::Ref(const std::string& label)
{
    refs_.push_back({info_.size(), label});
    Append32(info_, 0);
}

void DwarfBuilder::Address(uint32_t address)
{
    // The length covers the opcode and the four address bytes.
    info_.push_back(5);     // exprloc length
    info_.push_back(0x03);  // DW_OP_addr
    Append32(info_, address);
}

std::vector<uint8_t> DwarfBuilder::Build() const
{
    std::vector<uint8_t> info = info_;
    Put32(info, 0, static_cast<uint32_t>(info.size() - 4));
    for (const auto& [at, label] : refs_) {
        const auto it = labels_.find(label);
        // A label that was never set becomes an offset far past a unit of this size, so the
        // reference leads nowhere.
        Put32(info, at, it == labels_.end() ? 0xFFFFFF : it->second);
    }
    const std::vector<uint8_t> abbrev = AbbrevTable();
    // The explicit length is needed because the text contains NULs, and a plain conversion would
    // stop at the first. The offsets in nameAt follow from it: .data at 1, then 1 + 6 = 7, 7 + 14
    // = 21 and 21 + 12 = 33.
    const std::string names = std::string("\0.data\0.debug_abbrev\0.debug_info\0.shstrtab\0", 44);
    const uint32_t nameAt[] = {0, 1, 7, 21, 33};

    std::vector<uint8_t> file(52, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(file.data(), ident, sizeof ident);
    file[16] = 2;     // ET_EXEC
    file[18] = 40;    // EM_ARM
    file[20] = 1;     // EV_CURRENT
    file[40] = 52;    // e_ehsize
    file[46] = 40;    // e_shentsize
    struct Section {
        uint32_t type, flags, address, offset, size;
    };
    std::vector<Section> sections = {{0, 0, 0, 0, 0}};
    auto add = [&](uint32_t type, uint32_t flags, uint32_t address, const std::vector<uint8_t>& bytes) {
        // The offset is taken before the bytes are appended, so it marks where they begin.
        sections.push_back({type, flags, address, static_cast<uint32_t>(file.size()), static_cast<uint32_t>(bytes.size())});
        file.insert(file.end(), bytes.begin(), bytes.end());
    };
    // The order of these calls must match nameAt, and the names must stay at index 4, which
    // e_shstrndx holds below. The 256 bytes from 0x20000000 give test variables an address range
    // to live in.
    add(1, 3, 0x20000000, std::vector<uint8_t>(256, 0));
    add(1, 0, 0, abbrev);
    add(1, 0, 0, info);
    add(3, 0, 0, std::vector<uint8_t>(names.begin(), names.end()));
    // Aligns the section header table to four bytes.
    while (file.size() % 4)
        file.push_back(0);
    Put32(file, 32, static_cast<uint32_t>(file.size()));  // e_shoff
    file[48] = static_cast<uint8_t>(sections.size());      // e_shnum
    file[50] = 4;                                          // e_shstrndx
    for (size_t i = 0; i < sections.size(); ++i) {
        std::vector<uint8_t> h(40, 0);
        Put32(h, 0, nameAt[i]);
        Put32(h, 4, sections[i].type);
        Put32(h, 8, sections[i].flags);
        Put32(h, 12, sections[i].address);
        Put32(h, 16, sections[i].offset);
        Put32(h, 20, sections[i].size);
        Put32(h, 32, 1);
        file.insert(file.end(), h.begin(), h.end());
    }
    return file;
}
