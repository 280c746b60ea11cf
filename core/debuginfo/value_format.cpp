/*
 * Turns the raw bytes of a variable into text by walking its type. FormatValue sets up a Formatter
 * and calls Value, which recurses through structs and, by way of Array, through elements; single
 * numbers and bitfields end in Leaf, where the format and the type choose the notation. All of
 * them append to one string, whose length also acts as the brake on runaway types. The count
 * passed along is what remains from the current pointer, so a short read prints "<unavailable>"
 * instead of running past the end.
 */
#include "debuginfo/value_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "elf/output_escape.h"

namespace {

// Structs and arrays nested deeper than this print as "{...}", which also ends a type that
// contains itself.
constexpr int MAX_FORMAT_DEPTH = 32;
// Longer arrays end in "..." after this many elements.
constexpr uint64_t MAX_ELEMENTS = 4096;
// A value's text stops growing here: structs of structs whose members all
// sit at offset 0 could otherwise multiply out without end.
constexpr size_t MAX_TEXT = 1 << 20;

const char HEX_DIGITS[] = "0123456789ABCDEF";

// FormatValue fills this by position, so the order of the fields matters.
struct Formatter {
    const TypeTable& types;
    bool bigEndian;
    ValueFormat format;
    std::string out;

    // The unsigned number in n bytes (n <= 8) at p, in the target's order.
    uint64_t Number(const uint8_t* p, size_t n) const
    {
        uint64_t v = 0;
        // Takes the most significant byte first: 34 12 reads as 0x1234 on a little-endian target
        // and as 0x3412 on a big-endian one.
        for (size_t i = 0; i < n; ++i)
            v = v << 8 | p[bigEndian ? i : n - 1 - i];
        return v;
    }

    // v must have no bits set above the given width. With 8 bits, 0xFE ^ 0x80 is 0x7E, and less
    // 0x80 that is -2. Widths of 0 and 64 or more are returned as they are, since the shift below
    // would be undefined or needless.
    static int64_t SignExtend(uint64_t v, uint32_t bits)
    {
        if (bits == 0 || bits >= 64)
            return static_cast<int64_t>(v);
        const uint64_t sign = uint64_t{1} << (bits - 1);
        return static_cast<int64_t>((v ^ sign) - sign);
    }

    // Callers make sure that bits is 32 or 64. The two widths are kept apart because to_chars
    // writes the shortest text that reads back to the same value of that type: a float 0.1 widened
    // to double would print as 0.10000000149011612.
    void Float(uint64_t raw, uint32_t bits)
    {
        char text[64];
        std::to_chars_result r;
        if (bits == 32) {
            float f;
            const uint32_t u = static_cast<uint32_t>(raw);
            std::memcpy(&f, &u, 4);
            r = std::to_chars(text, text + sizeof text, f);
        } else {
            double d;
            std::memcpy(&d, &raw, 8);
            r = std::to_chars(text, text + sizeof text, d);
        }
        // to_chars writes no terminating zero; r.ptr marks the end.
        out.append(text, r.ptr);
    }

    void Hex(uint64_t v, uint32_t bits)
    {
        out += "0x";
        // Rounded up and zero-padded to the width: a 5-bit field takes two digits, so 3 prints as
        // 0x03.
        const int digits = static_cast<int>((bits + 3) / 4);
        for (int i = digits - 1; i >= 0; --i)
            out += HEX_DIGITS[(v >> (4 * i)) & 0xF];
    }

    void Binary(uint64_t v, uint32_t bits)
    {
        out += "0b";
        for (int i = static_cast<int>(bits) - 1; i >= 0; --i)
            out += (v >> i) & 1 ? '1' : '0';
    }

    void CharBody(uint8_t c, char quote)
    {
        switch (c) {
        case '\n': out += "\\n"; return;
        case '\t': out += "\\t"; return;
        case '\r': out += "\\r"; return;
        case '\\': out += "\\\\"; return;
        default: break;
        }
        // Just the quote that encloses the text is escaped, so an apostrophe stays bare inside a
        // string.
        if (c == static_cast<uint8_t>(quote)) {
            out += '\\';
            out += quote;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // Three octal digits even for small values, so that a digit following in the text is
            // not read as part of the escape: byte 7 and then '1' give \0071.
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }

    void CharLiteral(uint8_t c)
    {
        out += '\'';
        CharBody(c, '\'');
        out += '\'';
    }

    static std::string Decimal(uint64_t v) { return std::to_string(v); }

    // A leaf: base, enum or pointer, bits wide (its value in v).
    void Leaf(const Type* t, uint64_t v, uint32_t bits)
    {
        // For an enum this is the encoding of its underlying type. A missing type counts as
        // unsigned.
        const bool isSigned = t && (t->encoding == BaseEncoding::Signed || t->encoding == BaseEncoding::SignedChar);
        switch (format) {
        // Ignores the type's sign: an int8_t holding 0xFF prints as 255 here, and as -1 under
        // Signed or Number.
        case ValueFormat::Decimal:
            out += Decimal(v);
            return;
        case ValueFormat::Hex:
            Hex(v, bits);
            return;
        case ValueFormat::Signed:
            out += std::to_string(SignExtend(v, bits));
            return;
        case ValueFormat::Binary:
            Binary(v, bits);
            return;
        case ValueFormat::Char:
            // Keeps the lowest byte of a wider value: 0x141 prints as 'A'.
            CharLiteral(static_cast<uint8_t>(v));
            return;
        case ValueFormat::Float:
            // Reads the bits as a float whatever the type says, whereas Number does so for float
            // base types alone.
            if (bits == 32 || bits == 64)
                Float(v, bits);
            else
                Hex(v, bits);
            return;
        case ValueFormat::Number:
            if (t && t->kind == TypeKind::Base && t->encoding == BaseEncoding::Float && (bits == 32 || bits == 64))
                Float(v, bits);
            else
                out += isSigned ? std::to_string(SignExtend(v, bits)) : Decimal(v);
            return;
        case ValueFormat::Typed:
            break;
        }
        // A bitfield can arrive here without a type; for other values Value has already answered
        // "<void>".
        if (!t) {
            Hex(v, bits);
            return;
        }
        if (t->kind == TypeKind::Pointer) {
            // At least eight digits, so a 16-bit pointer 0x1234 prints as 0x00001234.
            Hex(v, bits < 32 ? 32 : bits);
            return;
        }
        if (t->kind == TypeKind::Enum) {
            const int64_t value = isSigned ? SignExtend(v, bits) : static_cast<int64_t>(v);
            // When several enumerators share a value, the first listed gives the name. A value
            // without a name, such as a combination of flags, prints as its number.
            for (const TypeEnumerator& e : t->enumerators) {
                if (e.value == value || (!isSigned && static_cast<uint64_t>(e.value) == v)) {
                    // Names come from the file: escaped like every such text.
                    AppendEscaped(out, e.name.data(), e.name.size());
                    return;
                }
            }
            out += isSigned ? std::to_string(value) : Decimal(v);
            return;
        }
        switch (t->encoding) {
        case BaseEncoding::Float:
            if (bits == 32 || bits == 64)
                Float(v, bits);
            else
                Hex(v, bits);
            return;
        case BaseEncoding::Bool:
            // Memory can hold other values than 0 and 1, and those show as their number.
            out += v == 0 ? "false" : v == 1 ? "true" : Decimal(v);
            return;
        case BaseEncoding::SignedChar:
        case BaseEncoding::UnsignedChar:
            // The number comes before the character: 65 'A', or -1 '\377' for a signed 0xFF.
            out += isSigned ? std::to_string(SignExtend(v, bits)) : Decimal(v);
            out += ' ';
            CharLiteral(static_cast<uint8_t>(v));
            return;
        case BaseEncoding::Signed:
            out += std::to_string(SignExtend(v, bits));
            return;
        default:
            out += Decimal(v);
            return;
        }
    }

    static bool IsAggregate(const Type* t)
    {
        return t && (t->kind == TypeKind::Struct || t->kind == TypeKind::Union || t->kind == TypeKind::Class);
    }

    static bool IsChar(const Type* t)
    {
        return t && t->kind == TypeKind::Base && t->byteSize == 1 &&
               (t->encoding == BaseEncoding::SignedChar || t->encoding == BaseEncoding::UnsignedChar);
    }

    void Value(const uint8_t* bytes, size_t count, TypeId type, BitRange bits, int depth)
    {
        // The size comes from the type as declared and the layout from the stripped one. A typedef
        // or qualified type therefore needs its own byteSize filled in, or a scalar prints as "<no
        // size>".
        const Type* declared = types.Get(type);
        const Type* t = types.Get(types.Strip(type));
        const uint64_t size = declared ? declared->byteSize : 0;
        // Comes before the size checks because the declared type describes the storage, which may
        // be wider than the bytes the field touches.
        if (bits.bitSize) {
            Bitfield(bytes, count, t, bits);
            return;
        }
        if (depth > MAX_FORMAT_DEPTH || out.size() > MAX_TEXT) {
            out += "{...}";
            return;
        }
        if (IsAggregate(t)) {
            if (size > count) {
                out += "<unavailable>";
                return;
            }
            out += '{';
            bool first = true;
            for (const TypeMember& m : t->members) {
                if (out.size() > MAX_TEXT) {
                    out += ", ...";
                    break;
                }
                if (!first)
                    out += ", ";
                first = false;
                if (!m.name.empty()) {
                    AppendEscaped(out, m.name.data(), m.name.size());
                    out += " = ";
                }
                // Guards the subtraction below from wrapping. An offset equal to count passes with
                // nothing left, and the nested call reports what is missing.
                if (m.offset > count) {
                    out += "<unavailable>";
                    continue;
                }
                Value(bytes + m.offset, count - m.offset, m.type, BitRange{m.bitOffset, m.bitSize}, depth + 1);
            }
            out += '}';
            return;
        }
        if (t && t->kind == TypeKind::Array) {
            Array(bytes, count, t, depth);
            return;
        }
        if (!t || size == 0) {
            out += t ? "<no size>" : "<void>";
            return;
        }
        if (size > count) {
            out += "<unavailable>";
            return;
        }
        // Applies in every format, as Number and Leaf work on 64 bits at most.
        if (size > 8) {
            // Wider than any number we read: its bytes, in memory order.
            out += "0x";
            for (uint64_t i = 0; i < size; ++i) {
                out += HEX_DIGITS[bytes[i] >> 4];
                out += HEX_DIGITS[bytes[i] & 0xF];
            }
            return;
        }
        Leaf(t, Number(bytes, static_cast<size_t>(size)), static_cast<uint32_t>(size * 8));
    }

    void Bitfield(const uint8_t* bytes, size_t count, const Type* t, BitRange bits)
    {
        // The bytes the field touches: 6 bits from bit 3 give (3 + 6 + 7) / 8 = 2.
        const uint64_t span = (uint64_t{bits.bitOffset} + bits.bitSize + 7) / 8;
        if (bits.bitSize > 64 || span > 9) {
            out += "<bad bitfield>";
            return;
        }
        if (span > count) {
            out += "<unavailable>";
            return;
        }
        // A 64-bit field that starts at bit 7 spans 71 bits, or 9 bytes, more than a uint64_t
        // holds.
        unsigned __int128 raw = 0;
        for (uint64_t i = 0; i < span; ++i)
            raw = raw << 8 | bytes[bigEndian ? i : span - 1 - i];
        // The offset counts from the top on a big-endian target, so the distance to the low end
        // has to be worked out: 2 bytes, offset 3 and size 6 give a shift of 16 - 3 - 6 = 7,
        // against 3 on a little-endian one.
        const uint32_t shift = bigEndian ? static_cast<uint32_t>(span * 8 - bits.bitOffset - bits.bitSize)
                                         : bits.bitOffset;
        // Shifting by 64 would be undefined, so the full width has its own case.
        const uint64_t mask = bits.bitSize == 64 ? UINT64_MAX : (uint64_t{1} << bits.bitSize) - 1;
        // The field's width goes along so that Leaf extends the sign from its top bit: 7 in a
        // signed 3-bit field is -1.
        Leaf(t, static_cast<uint64_t>(raw >> shift) & mask, bits.bitSize);
    }

    void Array(const uint8_t* bytes, size_t count, const Type* t, int depth)
    {
        const Type* element = types.Get(t->target);
        const Type* stripped = types.Get(types.Strip(t->target));
        const uint64_t step = element ? element->byteSize : 0;
        uint64_t n = t->count;
        // An open bound shows as many whole elements as the bytes hold: 10 bytes of 4-byte
        // elements give 2. With an unknown element size it prints "{}".
        if (n == UNKNOWN_BOUND)
            n = step ? count / step : 0;
        // Text appears in the Typed format alone; the other formats list the characters one by
        // one. The stripped type is tested so that a typedef of char counts too.
        if (format == ValueFormat::Typed && IsChar(stripped)) {
            out += '"';
            // Stops at the first zero byte, at the bound or at the end of the bytes, whichever
            // comes first. The marker stays outside the quotes and appears whenever the array is
            // longer than the bytes, even if a zero ended the text earlier.
            const uint64_t shown = n < count ? n : count;
            for (uint64_t i = 0; i < shown && bytes[i]; ++i)
                CharBody(bytes[i], '"');
            out += '"';
            if (n > count)
                out += " <unavailable>";
            return;
        }
        out += '{';
        for (uint64_t i = 0; i < n; ++i) {
            if (i)
                out += ", ";
            if (i == MAX_ELEMENTS || out.size() > MAX_TEXT) {
                out += "...";
                break;
            }
            // The order matters: i * step is known to be below count before it is subtracted. With
            // 10 bytes and a step of 4, the third element starts at 8 and has 2 bytes left, so one
            // marker ends the list.
            if (step == 0 || i * step >= count || step > count - i * step) {
                out += "<unavailable>";
                break;
            }
            Value(bytes + i * step, count - i * step, t->target, {}, depth + 1);
        }
        out += '}';
    }
};

}  // namespace

std::string FormatValue(const uint8_t* bytes, size_t count, const TypeTable& types, TypeId type, bool bigEndian,
                        ValueFormat format, BitRange bits)
{
    Formatter f{types, bigEndian, format, {}};
    if (!bytes)
        count = 0;
    // Null bytes become an empty range at a real byte, so the walk never does arithmetic on a null
    // pointer and values with a size print "<unavailable>".
    static const uint8_t none = 0;
    f.Value(bytes ? bytes : &none, count, type, bits, 0);
    return f.out;
}

// The match is exact, including case. A null or unknown word returns -1 and leaves *format as it
// was. ValueFormat::Number has no word here; callers such as TypedCellText choose it directly.
int ParseValueFormat(const char* word, ValueFormat* format)
{
    static const struct {
        const char* word;
        ValueFormat format;
    } kWords[] = {
        {"typed", ValueFormat::Typed}, {"dec", ValueFormat::Decimal}, {"hex", ValueFormat::Hex},
        {"signed", ValueFormat::Signed}, {"float", ValueFormat::Float}, {"bin", ValueFormat::Binary},
        {"char", ValueFormat::Char},
    };
    for (const auto& w : kWords) {
        if (word && std::strcmp(word, w.word) == 0) {
            *format = w.format;
            return 0;
        }
    }
    return -1;
}
