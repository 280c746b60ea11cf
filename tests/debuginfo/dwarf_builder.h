// Hand-made DWARF 4 in a minimal little-endian ELF32 file, for the shapes no
// compiler emits: type loops, absurd bounds, references out of the unit.
// Entries are written with a fixed set of abbreviations (see Abbrev); refs
// name labels and are patched when the file is built.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DwarfBuilder {
public:
    enum Abbrev : uint8_t {
        COMPILE_UNIT = 1,  // name; has children
        VARIABLE = 2,      // name, type, location (DW_OP_addr)
        TYPEDEF = 3,       // name, type
        BASE_TYPE = 4,     // name, byte_size, encoding
        ARRAY_TYPE = 5,    // type; has children
        SUBRANGE = 6,      // upper_bound (data4)
        STRUCT_TYPE = 7,   // name, byte_size; has children
        MEMBER = 8,        // name, type, data_member_location
        POINTER_TYPE = 9,  // byte_size, type
    };

    DwarfBuilder();

    void Label(const std::string& name);
    void Entry(Abbrev abbrev) { info_.push_back(abbrev); }
    void String(const std::string& s);
    void U8(uint8_t v) { info_.push_back(v); }
    void U32(uint32_t v);
    void Ref(const std::string& label);  // a ref4 to a label
    void RawRef(uint32_t offset) { U32(offset); }
    void Address(uint32_t address);  // exprloc: DW_OP_addr address
    void EndChildren() { info_.push_back(0); }

    // The ELF file: .data at 0x20000000 (256 bytes), .debug_abbrev,
    // .debug_info, .shstrtab.
    std::vector<uint8_t> Build() const;

private:
    std::vector<uint8_t> info_;  // the unit, header included
    std::map<std::string, uint32_t> labels_;
    std::vector<std::pair<size_t, std::string>> refs_;
};
