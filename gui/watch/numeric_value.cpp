/*
 * Checks that a value has a numeric type and enough bytes, gathers the bytes into a 64-bit word in
 * the target's byte order, and turns that word into a double. Floats are reinterpreted bit for
 * bit, while other numbers pass through the bitfield cut and, if signed, sign extension.
 */
#include "watch/numeric_value.h"

#include <cstring>

namespace {

// Needs size to be at most 8, or the shift would pass 64 bits. Little-endian bytes 34 12 (hex)
// give 1234.
uint64_t ReadUnsigned(const uint8_t* bytes, size_t size, bool bigEndian)
{
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i)
        v |= uint64_t{bytes[bigEndian ? i : size - 1 - i]} << (8 * (size - 1 - i));
    return v;
}

// Bits of v above the field must already be clear. For the 3-bit value 5, sign is 4, and (5 ^ 4) -
// 4 gives -3.
int64_t SignExtend(uint64_t v, unsigned bits)
{
    if (bits == 0 || bits >= 64)
        return static_cast<int64_t>(v);
    const uint64_t sign = uint64_t{1} << (bits - 1);
    return static_cast<int64_t>((v ^ sign) - sign);
}

}  // namespace

int NumericValue(const uint8_t* bytes, size_t count, const TypeTable& types, TypeId type, bool bigEndian,
                 BitRange bits, double* value)
{
    const Type* t = types.Get(types.Strip(type));
    if (t == nullptr || bytes == nullptr)
        return -1;
    bool isSigned = false;
    bool isFloat = false;
    switch (t->kind) {
    case TypeKind::Base:
    case TypeKind::Enum:
        isSigned = t->encoding == BaseEncoding::Signed || t->encoding == BaseEncoding::SignedChar;
        isFloat = t->encoding == BaseEncoding::Float;
        break;
    case TypeKind::Pointer:
        break;
    default:
        return -1;
    }
    size_t size = static_cast<size_t>(t->byteSize);
    // A 5-bit field at offset 6 needs (6 + 5 + 7) / 8 = 2 bytes, whatever its declared type's
    // size.
    if (bits.bitSize != 0)
        size = (bits.bitOffset + bits.bitSize + 7) / 8;  // the bytes that hold the field
    if (size == 0 || size > 8 || size > count)
        return -1;
    if (isFloat && bits.bitSize == 0) {
        const uint64_t raw = ReadUnsigned(bytes, size, bigEndian);
        if (size == 4) {
            float f;
            const auto r32 = static_cast<uint32_t>(raw);
            std::memcpy(&f, &r32, 4);
            *value = f;
            return 0;
        }
        if (size == 8) {
            double d;
            std::memcpy(&d, &raw, 8);
            *value = d;
            return 0;
        }
        return -1;
    }
    uint64_t raw = ReadUnsigned(bytes, size, bigEndian);
    unsigned width = static_cast<unsigned>(size * 8);
    if (bits.bitSize != 0) {
        if (bits.bitSize > 64)
            return -1;
        // Little-endian fields count from the low bit of the first byte,
        // big-endian ones from the high bit of the first byte.
        const unsigned shift = bigEndian ? width - bits.bitOffset - bits.bitSize : bits.bitOffset;
        raw >>= shift;
        // A 64-bit field skips the mask, since shifting by 64 is undefined.
        if (bits.bitSize < 64)
            raw &= (uint64_t{1} << bits.bitSize) - 1;
        width = bits.bitSize;
    }
    *value = isSigned ? static_cast<double>(SignExtend(raw, width)) : static_cast<double>(raw);
    return 0;
}
