// Typed text, as a user might type anything, into the value parser: it must
// never touch a byte outside the value, must leave the bytes alone when it
// refuses, must change only a bitfield's own bits, and whatever it accepts
// must format and parse back to the same bytes, and the value read back
// must not depend on what the bytes held before.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debuginfo/type_model.h"
#include "debuginfo/value_format.h"
#include "debuginfo/value_parse.h"

namespace {

// The fixed set of types that inputs are tried against. The scalars and the enum go into leaves,
// while the struct is kept apart in flags because its members are reached through the bitfield
// path.
struct Table {
    TypeTable types;
    // Inputs pick from this by index modulo its size, so the order of registration matters: adding
    // or moving a type makes an existing input exercise a different one.
    std::vector<TypeId> leaves;
    TypeId flags = NO_TYPE;

    Table()
    {
        // Registers the type and lists it as a leaf in one step; the id is kept only where the
        // struct below needs it for a member.
        auto base = [&](const char* name, uint64_t size, BaseEncoding e) {
            Type t;
            t.kind = TypeKind::Base;
            t.name = name;
            t.byteSize = size;
            t.encoding = e;
            const TypeId id = types.Add(t);
            leaves.push_back(id);
            return id;
        };
        const TypeId u8 = base("uint8_t", 1, BaseEncoding::Unsigned);
        base("int8_t", 1, BaseEncoding::Signed);
        base("uint16_t", 2, BaseEncoding::Unsigned);
        const TypeId i16 = base("int16_t", 2, BaseEncoding::Signed);
        const TypeId u32 = base("uint32_t", 4, BaseEncoding::Unsigned);
        base("int32_t", 4, BaseEncoding::Signed);
        base("uint64_t", 8, BaseEncoding::Unsigned);
        base("int64_t", 8, BaseEncoding::Signed);
        base("float", 4, BaseEncoding::Float);
        base("double", 8, BaseEncoding::Float);
        base("_Bool", 1, BaseEncoding::Bool);
        base("char", 1, BaseEncoding::SignedChar);
        base("unsigned char", 1, BaseEncoding::UnsignedChar);
        base("__int128", 16, BaseEncoding::Signed);
        Type e;
        e.kind = TypeKind::Enum;
        e.name = "mode";
        e.byteSize = 2;
        e.encoding = BaseEncoding::Signed;
        // -300 does not fit one byte, so both bytes and the sign have to survive parsing.
        e.enumerators = {{"LOW", -300}, {"OFF", 0}, {"HIGH", 32767}};
        leaves.push_back(types.Add(e));
        Type f;
        f.kind = TypeKind::Struct;
        f.byteSize = 4;
        // Each entry is name, byte offset, type, bit offset, bit size. Widths of 1, 11 and 9 bits
        // make fields cross byte boundaries, and d, with bit size 0, is a plain member beside
        // them.
        f.members = {{"a", 0, u32, 0, 1}, {"b", 0, u32, 1, 11}, {"c", 1, i16, 4, 9}, {"d", 3, u8, 0, 0}};
        flags = types.Add(f);
    }
};

const Table& T()
{
    // Built on the first call and shared by later inputs; being const, its type ids stay valid
    // throughout.
    static const Table table;
    return table;
}

constexpr size_t GUARD = 8;

// The text is parsed over a copy of the same bytes, so bits next to a bitfield already match and a
// mismatch means that the value itself or a neighbour changed.
bool SameAfterRoundTrip(const uint8_t* bytes, size_t size, TypeId type, bool bigEndian, BitRange bits)
{
    const std::string text = FormatValue(bytes, size, T().types, type, bigEndian, ValueFormat::Typed, bits);
    if (text.find("nan") != std::string::npos)
        return true;  // a NaN's payload has no text
    std::vector<uint8_t> again(bytes, bytes + size);
    std::string error;
    if (ParseValue(text.c_str(), T().types, type, bigEndian, bits, again.data(), again.size(), &error) != 0)
        return false;
    return std::memcmp(again.data(), bytes, size) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Two selector bytes come first: data[0] picks the type or member, data[1] gives byte order in
    // bit 0 and bitfield mode in bit 1. The rest is the text, which may be empty.
    if (size < 2)
        return 0;
    const bool bigEndian = data[1] & 1;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const Type* flags = T().types.Get(T().flags);
    const bool bitfield = data[1] & 2;

    TypeId type;
    BitRange bits;
    size_t offset = 0;
    size_t span;
    if (bitfield) {
        // With four members, a data[0] of 6 picks index 2, which is c.
        const TypeMember& m = flags->members[data[0] % flags->members.size()];
        type = m.type;
        bits = {m.bitOffset, m.bitSize};
        offset = m.offset;
        span = m.bitSize ? (m.bitOffset + m.bitSize + 7) / 8 : T().types.Get(m.type)->byteSize;
    } else {
        type = T().leaves[data[0] % T().leaves.size()];
        span = T().types.Get(type)->byteSize;
    }

    // The value's bytes between guards; a bitfield's inside its struct.
    std::vector<uint8_t> buffer(GUARD + 16 + GUARD);
    // 37 is odd, so the 32 bytes all differ from one another, and a byte written to the wrong
    // place is unlikely to match what was there.
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<uint8_t>(i * 37 + data[1]);
    const std::vector<uint8_t> before = buffer;
    uint8_t* value = buffer.data() + GUARD + offset;
    std::string error;
    // A struct member is given the rest of the struct as its room: 3 bytes for c at offset 1, 1
    // byte for d at offset 3.
    const int result = ParseValue(text.c_str(), T().types, type, bigEndian, bits, value, bitfield ? 4 - offset : span,
                                  &error);
    if (result != 0) {
        if (buffer != before || error.empty())
            std::abort();
        return 0;
    }
    // For c this is 8 + 1 + 3 = 12, the end of the struct; for a uint16_t leaf it is 8 + 2 = 10.
    const size_t end = GUARD + offset + (bitfield ? 4 - offset : span);
    for (size_t i = 0; i < buffer.size(); ++i) {
        if ((i < GUARD + offset || i >= end) && buffer[i] != before[i])
            std::abort();
    }
    // Fields share bytes, so the range check above cannot tell them apart. Each other member is
    // read from before and after the parse, and its text must be the same.
    if (bitfield) {
        const uint8_t* whole = buffer.data() + GUARD;
        for (const TypeMember& m : flags->members) {
            if (m.type == type && m.offset == offset && m.bitOffset == bits.bitOffset && m.bitSize == bits.bitSize)
                continue;
            const BitRange mb{m.bitOffset, m.bitSize};
            if (FormatValue(whole + m.offset, 4 - m.offset, T().types, m.type, bigEndian, ValueFormat::Typed, mb) !=
                FormatValue(before.data() + GUARD + m.offset, 4 - m.offset, T().types, m.type, bigEndian,
                            ValueFormat::Typed, mb))
                std::abort();
        }
    }
    if (!SameAfterRoundTrip(value, bitfield ? 4 - offset : span, type, bigEndian, bits))
        std::abort();

    // The value read back depends on the text alone, not on what the bytes
    // held before: parse again over other bytes and compare.
    std::vector<uint8_t> other(16);
    // Starts from the complement of the parsed bytes, so bits that the parser failed to write tend
    // to show up as a difference; at index 0 every bit is flipped.
    for (size_t i = 0; i < other.size(); ++i)
        other[i] = static_cast<uint8_t>(~buffer[GUARD + i] ^ (i * 91));
    uint8_t* otherValue = other.data() + offset;
    // This text was accepted once already, so a refusal here would mean that acceptance depends on
    // the old bytes.
    if (ParseValue(text.c_str(), T().types, type, bigEndian, bits, otherValue, bitfield ? 4 - offset : span, &error) != 0)
        std::abort();
    const size_t count = bitfield ? 4 - offset : span;
    // Hex is used because typed text loses a NaN's payload. Passing bits keeps the comparison to
    // the field, as its neighbours differ here on purpose.
    if (FormatValue(otherValue, count, T().types, type, bigEndian, ValueFormat::Hex, bits) !=
        FormatValue(value, count, T().types, type, bigEndian, ValueFormat::Hex, bits))
        std::abort();
    return 0;
}
