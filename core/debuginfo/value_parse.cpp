/*
 * Turns typed text into the bytes of a target value, and answers whether a type is const or a byte
 * range touches padding. ParseValue resolves the type, works out the byte size and bit width, and
 * has Parser::Leaf turn the text into a bit pattern; Store or StoreBits then lays that pattern out
 * in the target's byte order. Parsing finishes before the first byte is stored, so a refused text
 * leaves the caller's buffer as it was. IsConstType and TouchesPadding walk the type descriptions
 * alone and share no state with the parser.
 */
#include "debuginfo/value_parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Bounds the walks in PaddingIn and IsConstType, so type data that refers back to itself cannot
// keep them going for ever.
constexpr int MAX_TYPE_DEPTH = 32;

bool IsSignedEncoding(BaseEncoding e)
{
    return e == BaseEncoding::Signed || e == BaseEncoding::SignedChar;
}

// An integer as typed: a sign, and the magnitude in decimal or 0x-hex.
struct Integer {
    bool negative = false;
    bool hex = false;
    uint64_t magnitude = 0;
};

// Returns false unless the whole of [p, end) is one integer of that form.
bool ParseInteger(const char* p, const char* end, Integer* out)
{
    if (p < end && (*p == '-' || *p == '+'))
        out->negative = *p++ == '-';
    int base = 10;
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
        out->hex = true;
    }
    if (p == end)
        return false;
    // An unsigned from_chars takes no sign, so --5 fails here. More than 64 bits fails through
    // r.ec, trailing text as in 12ab through r.ptr.
    const std::from_chars_result r = std::from_chars(p, end, out->magnitude, base);
    return r.ec == std::errc() && r.ptr == end;
}

// For the error message: 8 signed bits give half = 128 and "-128 to 127". bits must be at least 1,
// which ParseValue checks.
std::string RangeText(bool isSigned, uint32_t bits)
{
    if (isSigned) {
        const uint64_t half = uint64_t{1} << (bits - 1);
        return "-" + std::to_string(half) + " to " + std::to_string(half - 1);
    }
    const uint64_t max = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    return "0 to " + std::to_string(max);
}

// The bit pattern of an integer of `bits` bits, or false when it does not
// fit: in the signed range for a signed type (or, given in hex without a
// sign, any pattern of the width), in the unsigned range otherwise.
bool FitInteger(const Integer& n, bool isSigned, uint32_t bits, uint64_t* pattern)
{
    const uint64_t mask = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    if (!n.negative) {
        // For 8 signed bits the mask is 255 and the decimal limit 127, so 200 is refused while
        // 0xC8, the same number in hex, passes as the pattern of -56.
        const uint64_t max = isSigned && !n.hex ? mask >> 1 : mask;
        if (n.magnitude > max)
            return false;
        *pattern = n.magnitude;
        return true;
    }
    if (!isSigned) {
        if (n.magnitude != 0)
            return false;
        *pattern = 0;
        return true;
    }
    const uint64_t limit = uint64_t{1} << (bits - 1);  // |most negative|
    // The negation below wraps modulo 2^64 and is cut to the width: for 8 bits the limit is 128,
    // -128 becomes 0x80 and -1 becomes 0xFF.
    if (n.magnitude > limit)
        return false;
    *pattern = (0 - n.magnitude) & mask;
    return true;
}

// One character of a C character literal's body at *p (escapes included);
// advances *p. Returns false for anything else.
bool ParseCharBody(const char** p, const char* end, uint8_t* c)
{
    if (*p >= end)
        return false;
    if (**p != '\\') {
        *c = static_cast<uint8_t>(*(*p)++);
        return true;
    }
    if (++*p >= end)
        return false;
    const char e = *(*p)++;
    switch (e) {
    case 'n': *c = '\n'; return true;
    case 't': *c = '\t'; return true;
    case 'r': *c = '\r'; return true;
    // The first octal digit stops at 3 and at most two more follow, so the largest value, \377, is
    // 255 and still fits the byte. \101 goes 1, 8, 65.
    case '0': case '1': case '2': case '3': {
        unsigned v = static_cast<unsigned>(e - '0');
        for (int i = 0; i < 2 && *p < end && **p >= '0' && **p <= '7'; ++i)
            v = v * 8 + static_cast<unsigned>(*(*p)++ - '0');
        *c = static_cast<uint8_t>(v);
        return true;
    }
    case '\\': case '\'': case '"':
        *c = static_cast<uint8_t>(e);
        return true;
    default:
        return false;
    }
}

// 'A', or 65 'A' as FormatValue writes a char. Returns false unless the
// whole text is of one of those forms.
bool ParseCharLiteral(const char* p, const char* end, uint8_t* c)
{
    if (end - p < 3 || *p != '\'' || end[-1] != '\'')
        return false;
    ++p;
    return ParseCharBody(&p, end - 1, c) && p == end - 1;
}

struct Parser {
    const TypeTable& types;
    bool bigEndian;
    std::string* error;

    bool Fail(const std::string& why)
    {
        *error = why;
        return false;
    }

    std::string Name(TypeId id) const { return TypeName(types, id); }

    // The text of a leaf to its bit pattern of `bits` bits.
    bool Leaf(const std::string& text, TypeId declared, const Type* t, uint32_t bits, uint64_t* pattern)
    {
        const char* p = text.c_str();
        const char* end = p + text.size();
        const bool isSigned = IsSignedEncoding(t->encoding);
        Integer n;
        // Tried before the type is looked at: enums, bools and chars use the outcome to tell a
        // number from a word, while Float parses the text itself.
        const bool integer = ParseInteger(p, end, &n);

        if (t->kind == TypeKind::Enum) {
            for (const TypeEnumerator& e : t->enumerators) {
                if (e.name == text) {
                    // The magnitude is taken in unsigned arithmetic, so even the lowest int64_t
                    // negates without overflow. With hex false, the enumerator is held to the
                    // type's normal range.
                    Integer v{e.value < 0, false, e.value < 0 ? 0 - static_cast<uint64_t>(e.value)
                                                              : static_cast<uint64_t>(e.value)};
                    if (!FitInteger(v, isSigned, bits, pattern))
                        return Fail(text + " does not fit the " + std::to_string(bits) + " bits of " + Name(declared));
                    return true;
                }
            }
            if (!integer)
                return Fail("\"" + text + "\" is not an enumerator of " + Name(declared));
        } else if (t->kind == TypeKind::Base && t->encoding == BaseEncoding::Float) {
            if (bits != 32 && bits != 64)
                return Fail(Name(declared) + " is a float of " + std::to_string(bits) + " bits; only 32 and 64 are written");
            return Float(text, declared, bits, pattern);
        } else if (t->kind == TypeKind::Base && t->encoding == BaseEncoding::Bool && !integer) {
            if (text == "true" || text == "false") {
                *pattern = text == "true";
                return true;
            }
            return Fail("\"" + text + "\" is not true, false or a number for " + Name(declared));
        } else if (t->kind == TypeKind::Base &&
                   (t->encoding == BaseEncoding::SignedChar || t->encoding == BaseEncoding::UnsignedChar) && !integer) {
            // Reached only when the text is no plain number, so 5 means the value 5 and '5' the
            // character.
            return Char(text, declared, isSigned, bits, pattern);
        }
        if (!integer)
            return Fail("\"" + text + "\" is not a number for " + Name(declared));
        // bits is the field's own width for a bitfield, so 9 does not fit an unsigned field of 3
        // bits.
        if (!FitInteger(n, isSigned, bits, pattern))
            return Fail(text + " does not fit " + Name(declared) + " (" + RangeText(isSigned, bits) + ")");
        return true;
    }

    bool Float(const std::string& text, TypeId declared, uint32_t bits, uint64_t* pattern)
    {
        const char* p = text.c_str();
        const char* end = p + text.size();
        // 0x and hex digits alone are the bit pattern, as the hex format
        // shows a float; a hex float has a '.' or a 'p' in it.
        Integer n;
        // 0x3F800000 for a 32-bit float is therefore the pattern of 1.0. With a minus sign the
        // text goes on as a hex float instead: -0x10 is -16.
        if (ParseInteger(p, end, &n) && n.hex && !n.negative) {
            if (!FitInteger(n, false, bits, pattern))
                return Fail(text + " has more bits than " + Name(declared));
            return true;
        }
        // from_chars takes neither a leading '+' nor the 0x of a hex float;
        // C takes both.
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-'))
            negative = *p++ == '-';
        std::chars_format form = std::chars_format::general;
        if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            form = std::chars_format::hex;
            p += 2;
        }
        // One sign is already consumed, but from_chars would accept a minus of its own and let +-1
        // through.
        if (p == end || *p == '+' || *p == '-')
            return Fail("\"" + text + "\" is not a number for " + Name(declared));
        // Tells a typed inf from an overflow: an infinite result from text without an i means the
        // number was too large.
        const bool spelledInfinity = text.find_first_of("iI") != std::string::npos;
        if (bits == 32) {
            float f = 0;
            const std::from_chars_result r = std::from_chars(p, end, f, form);
            if (r.ec == std::errc() && r.ptr == end && std::isinf(f) && !spelledInfinity)
                return Fail(text + " is out of the range of " + Name(declared));
            if (r.ec == std::errc::result_out_of_range && r.ptr == end)
                return Fail(text + " is out of the range of " + Name(declared));
            if (r.ec != std::errc() || r.ptr != end)
                return Fail("\"" + text + "\" is not a number for " + Name(declared));
            // Applied to the parsed value, which keeps the sign of zero: -0 sets just the top bit.
            f = negative ? -f : f;
            uint32_t u;
            std::memcpy(&u, &f, 4);
            *pattern = u;
            return true;
        }
        double d = 0;
        const std::from_chars_result r = std::from_chars(p, end, d, form);
        if ((r.ec == std::errc() && r.ptr == end && std::isinf(d) && !spelledInfinity) ||
            (r.ec == std::errc::result_out_of_range && r.ptr == end))
            return Fail(text + " is out of the range of " + Name(declared));
        if (r.ec != std::errc() || r.ptr != end)
            return Fail("\"" + text + "\" is not a number for " + Name(declared));
        d = negative ? -d : d;
        std::memcpy(pattern, &d, 8);
        return true;
    }

    bool Char(const std::string& text, TypeId declared, bool isSigned, uint32_t bits, uint64_t* pattern)
    {
        const char* p = text.c_str();
        const char* end = p + text.size();
        uint8_t c = 0;
        // Tried before the search for a space, since the literal ' ' holds one itself.
        if (ParseCharLiteral(p, end, &c)) {
            *pattern = c;
            return true;
        }
        // "65 'A'": the number and the literal must agree.
        const char* space = static_cast<const char*>(std::memchr(p, ' ', text.size()));
        Integer n;
        uint64_t fromNumber = 0;
        if (space && ParseInteger(p, space, &n) && FitInteger(n, isSigned, bits, &fromNumber) &&
            ParseCharLiteral(space + 1, end, &c)) {
            // Only the low byte is compared, so a signed -1 with pattern 0xFF agrees with '\377'.
            if ((fromNumber & 0xFF) != c)
                return Fail("\"" + text + "\": the number and the character differ");
            *pattern = fromNumber;
            return true;
        }
        return Fail("\"" + text + "\" is not a number or a character literal for " + Name(declared));
    }

    // Byte i of the pattern, counted from the least significant, goes to index i or, for a
    // big-endian target, to size - 1 - i: 0x1234 is stored as 34 12 or 12 34.
    void Store(uint64_t pattern, uint8_t* bytes, size_t size) const
    {
        for (size_t i = 0; i < size; ++i)
            bytes[bigEndian ? size - 1 - i : i] = static_cast<uint8_t>(pattern >> (8 * i));
    }

    // The field's bits replaced in the bytes that hold it, numbered as
    // FormatValue reads them.
    void StoreBits(uint64_t pattern, BitRange bits, uint8_t* bytes, size_t span) const
    {
        // A 64-bit field that starts inside a byte spans nine bytes, more than a uint64_t holds.
        unsigned __int128 raw = 0;
        for (size_t i = 0; i < span; ++i)
            raw = raw << 8 | bytes[bigEndian ? i : span - 1 - i];
        // Big-endian offsets count from the most significant bit. In one byte, a 3-bit field at
        // offset 2 is shifted by 8 - 2 - 3 = 3, and by 2 on a little-endian target.
        const uint32_t shift =
            bigEndian ? static_cast<uint32_t>(span * 8 - bits.bitOffset - bits.bitSize) : bits.bitOffset;
        const unsigned __int128 mask =
            (bits.bitSize == 64 ? static_cast<unsigned __int128>(UINT64_MAX) : (uint64_t{1} << bits.bitSize) - 1);
        // Clears the field, then sets it, leaving the neighbouring bits alone. With shift 2 and
        // mask 7, byte 0xFF and pattern 1 give 0xE3 | 0x04 = 0xE7.
        raw = (raw & ~(mask << shift)) | (static_cast<unsigned __int128>(pattern) & mask) << shift;
        for (size_t i = 0; i < span; ++i)
            bytes[bigEndian ? span - 1 - i : i] = static_cast<uint8_t>(raw >> (8 * i));
    }
};

bool IsLeaf(const Type* t)
{
    return t && (t->kind == TypeKind::Base || t->kind == TypeKind::Enum || t->kind == TypeKind::Pointer);
}

// Tells whether [from, to), counted from the start of type, holds a byte that no member covers.
// Arrays hand each touched element its share of the range; structs and classes go byte by byte and
// descend into the member holding it. Unknown types and nesting beyond the limit answer false.
bool PaddingIn(const TypeTable& types, TypeId type, uint64_t from, uint64_t to, int depth)
{
    const Type* t = types.Get(types.Strip(type));
    if (!t || depth > MAX_TYPE_DEPTH)
        return false;
    if (t->kind == TypeKind::Array) {
        const Type* element = types.Get(t->target);
        const uint64_t step = element ? element->byteSize : 0;
        if (step == 0)
            return false;
        // Starts at the first element touched; with an unknown bound only the range's end stops
        // it. With 8-byte elements, [6, 10) becomes [6, 8) in element 0 and [0, 2) in element 1.
        for (uint64_t i = from / step; i * step < to && (t->count == UNKNOWN_BOUND || i < t->count); ++i) {
            const uint64_t base = i * step;
            if (PaddingIn(types, t->target, from > base ? from - base : 0, std::min(to - base, step), depth + 1))
                return true;
        }
        return false;
    }
    if (t->kind != TypeKind::Struct && t->kind != TypeKind::Class)
        return false;  // a union's bytes all belong to some member, as far as a write is concerned
    for (uint64_t at = from; at < to; ++at) {
        bool covered = false;
        for (const TypeMember& m : t->members) {
            const Type* mt = types.Get(m.type);
            uint64_t size = mt ? mt->byteSize : 0;
            // A bitfield reaches to the byte of its last bit, not over its type's full size:
            // offset 4 and size 6 give 17 / 8 = 2 bytes.
            if (m.bitSize)
                size = (uint64_t{m.bitOffset} + m.bitSize + 7) / 8;
            if (at >= m.offset && at - m.offset < size) {
                // The byte may be padding inside this member's own type, in which case the other
                // members are still tried.
                covered = !PaddingIn(types, m.type, at - m.offset, at - m.offset + 1, depth + 1);
                if (covered)
                    break;
            }
        }
        if (!covered)
            return true;
    }
    return false;
}

}  // namespace

int ParseValue(const char* text, const TypeTable& types, TypeId type, bool bigEndian, BitRange bits, uint8_t* bytes,
               size_t count, std::string* error)
{
    Parser parser{types, bigEndian, error};
    const Type* declared = types.Get(type);
    const Type* t = types.Get(types.Strip(type));
    if (!text || !declared || !t) {
        *error = "the target has no known type";
        return -1;
    }
    if (!IsLeaf(t)) {
        *error = TypeName(types, type) + " has no single text form: write one member or element at a time";
        return -1;
    }
    // Offset 4 and size 64 give 75 / 8 = 9 bytes, the most a bitfield may span below, while a
    // whole value is held to 8.
    const uint64_t size = bits.bitSize ? (uint64_t{bits.bitOffset} + bits.bitSize + 7) / 8 : t->byteSize;
    const uint32_t width = bits.bitSize ? bits.bitSize : static_cast<uint32_t>(t->byteSize * 8);
    if (size == 0 || width == 0 || width > 64 || size > 9 || (!bits.bitSize && size > 8)) {
        *error = TypeName(types, type) + " is " + std::to_string(t->byteSize) + " bytes wide; at most 8 are written";
        return -1;
    }
    if (size > count) {
        *error = "the value needs " + std::to_string(size) + " bytes";
        return -1;
    }
    uint64_t pattern = 0;
    if (!parser.Leaf(text, type, t, width, &pattern))
        return -1;
    if (bits.bitSize)
        parser.StoreBits(pattern, bits, bytes, static_cast<size_t>(size));
    else
        parser.Store(pattern, bytes, static_cast<size_t>(size));
    return 0;
}

bool IsConstType(const TypeTable& types, TypeId type)
{
    // Follows typedefs, volatile and arrays until a const turns up. A pointer ends the walk, so a
    // plain pointer to const data is not const itself.
    for (int depth = 0; depth < MAX_TYPE_DEPTH; ++depth) {
        const Type* t = types.Get(type);
        if (!t)
            return false;
        if (t->kind == TypeKind::Const)
            return true;
        if (t->kind != TypeKind::Typedef && t->kind != TypeKind::Volatile && t->kind != TypeKind::Array)
            return false;
        type = t->target;
    }
    return false;
}

bool TouchesPadding(const TypeTable& types, TypeId type, uint64_t offset, uint64_t size)
{
    // An empty range touches nothing, and one whose end would wrap past 64 bits is answered false
    // before the sum is formed.
    if (size == 0 || offset > UINT64_MAX - size)
        return false;
    return PaddingIn(types, type, offset, offset + size, 0);
}
