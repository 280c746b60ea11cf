// The value formatter over a type table built by hand: every format, both
// byte orders, bitfields, enums, strings and aggregates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "debuginfo/value_format.h"

namespace {

// A type table with short builders that also fill in the byte sizes, which in a real file come
// from the debug information.
struct Types {
    TypeTable table;
    TypeId Base(const char* name, uint64_t size, BaseEncoding e)
    {
        Type t;
        t.kind = TypeKind::Base;
        t.name = name;
        t.byteSize = size;
        t.encoding = e;
        return table.Add(t);
    }
    // A pointer takes 4 bytes, as on a 32-bit target, and its target is not looked up. Other
    // wrappers take over the size of their target, which must therefore be in the table already.
    TypeId Wrap(TypeKind kind, TypeId target, const char* name = "")
    {
        Type t;
        t.kind = kind;
        t.name = name;
        t.target = target;
        t.byteSize = kind == TypeKind::Pointer ? 4 : table.Get(target)->byteSize;
        return table.Add(t);
    }
    // The size follows from the element: two rows of two int16_t are 2 * (2 * 2) = 8 bytes. An
    // unknown bound is a marker and no count, so it is kept out of the multiplication and the size
    // is 0.
    TypeId Array(TypeId element, uint64_t count)
    {
        Type t;
        t.kind = TypeKind::Array;
        t.target = element;
        t.count = count;
        t.byteSize = count == UNKNOWN_BOUND ? 0 : count * table.Get(element)->byteSize;
        return table.Add(t);
    }
};

// The bytes stand in memory order, as a target would hold them, so the same value is written in
// reverse for the other byte order.
struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool bigEndian;
    ValueFormat format;
    const char* expected;
};

class FormatScalars : public ::testing::Test {
protected:
    // Must stay the first member: the ids below are initialised in order of declaration by adding
    // to this table.
    Types t;
    const TypeId i16 = t.Base("int16_t", 2, BaseEncoding::Signed);
    const TypeId u16 = t.Base("uint16_t", 2, BaseEncoding::Unsigned);
    const TypeId u32 = t.Base("uint32_t", 4, BaseEncoding::Unsigned);
    const TypeId b = t.Base("_Bool", 1, BaseEncoding::Bool);
    const TypeId c = t.Base("char", 1, BaseEncoding::UnsignedChar);
    const TypeId sc = t.Base("signed char", 1, BaseEncoding::SignedChar);
    const TypeId i64 = t.Base("int64_t", 8, BaseEncoding::Signed);
    const TypeId f32 = t.Base("float", 4, BaseEncoding::Float);
    const TypeId f64 = t.Base("double", 8, BaseEncoding::Float);
};

// Byte order and sign are applied separately. A9 FB in little-endian order is 0xFBA9 = 64425, and
// as a signed 16-bit value 64425 - 65536 = -1111. The signed char 0xFB is 251 - 256 = -5, while
// its literal shows the raw byte in octal, \373.
TEST_F(FormatScalars, EveryFormatInBothByteOrders)
{
    // The rows also fix the fallbacks: Float on a two-byte integer gives hex, a bool other than 0
    // or 1 gives its number, and one byte for a two-byte type gives "<unavailable>" instead of a
    // partial value.
    const struct {
        Case c;
        TypeId type;
    } cases[] = {
        {{"int16 negative, little-endian", {0xA9, 0xFB}, false, ValueFormat::Typed, "-1111"}, i16},
        {{"int16 negative, big-endian", {0xFB, 0xA9}, true, ValueFormat::Typed, "-1111"}, i16},
        {{"int16 as unsigned decimal", {0xA9, 0xFB}, false, ValueFormat::Decimal, "64425"}, i16},
        {{"uint16 as signed", {0xFF, 0xFF}, false, ValueFormat::Signed, "-1"}, u16},
        {{"uint16 hex keeps its width", {0x05, 0x00}, false, ValueFormat::Hex, "0x0005"}, u16},
        {{"uint16 binary keeps its width", {0x05, 0x00}, false, ValueFormat::Binary, "0b0000000000000101"}, u16},
        {{"uint32 big-endian hex", {0x12, 0x34, 0x56, 0x78}, true, ValueFormat::Hex, "0x12345678"}, u32},
        {{"uint32 as float", {0xAE, 0x47, 0xD2, 0x41}, false, ValueFormat::Float, "26.285"}, u32},
        {{"uint16 as float falls back to hex", {0x34, 0x12}, false, ValueFormat::Float, "0x1234"}, u16},
        {{"bool true", {1}, false, ValueFormat::Typed, "true"}, b},
        {{"bool false", {0}, false, ValueFormat::Typed, "false"}, b},
        {{"bool other", {7}, false, ValueFormat::Typed, "7"}, b},
        {{"char printable", {'A'}, false, ValueFormat::Typed, "65 'A'"}, c},
        {{"char quote escaped", {'\''}, false, ValueFormat::Typed, "39 '\\''"}, c},
        {{"char newline escaped", {'\n'}, false, ValueFormat::Typed, "10 '\\n'"}, c},
        {{"signed char negative in octal", {0xFB}, false, ValueFormat::Typed, "-5 '\\373'"}, sc},
        {{"char format of a number", {0x41, 0x00}, false, ValueFormat::Char, "'A'"}, u16},
        {{"int64 minimum", {0, 0, 0, 0, 0, 0, 0, 0x80}, false, ValueFormat::Typed, "-9223372036854775808"}, i64},
        {{"short read", {0x01}, false, ValueFormat::Typed, "<unavailable>"}, u16},
        // Number: the decimal a value stands for, sign included.
        {{"int16 number, big-endian", {0xFB, 0xA9}, true, ValueFormat::Number, "-1111"}, i16},
        {{"uint16 number stays unsigned", {0xFF, 0xFF}, false, ValueFormat::Number, "65535"}, u16},
        {{"signed char number, no literal", {0xFB}, false, ValueFormat::Number, "-5"}, sc},
        {{"bool number", {1}, false, ValueFormat::Number, "1"}, b},
        {{"float number, big-endian", {0x41, 0xAF, 0xEB, 0x85}, true, ValueFormat::Number, "21.99"}, f32},
        {{"double number", {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, false, ValueFormat::Number, "0.1"}, f64},
    };
    // No bit range is passed, so the whole value is formatted.
    for (const auto& k : cases) {
        EXPECT_EQ(FormatValue(k.c.bytes.data(), k.c.bytes.size(), t.table, k.type, k.c.bigEndian, k.c.format),
                  k.c.expected)
            << k.c.what;
    }
}

TEST_F(FormatScalars, TypedefsAndQualifiersFormatAsTheirTarget)
{
    // Three layers over int16_t, all of which must be looked through to find the size and the
    // sign: FE FF is 0xFFFE, which is -2.
    const TypeId chain = t.Wrap(TypeKind::Volatile, t.Wrap(TypeKind::Const, t.Wrap(TypeKind::Typedef, i16, "s16")));
    const uint8_t bytes[] = {0xFE, 0xFF};
    EXPECT_EQ(FormatValue(bytes, 2, t.table, chain, false, ValueFormat::Typed), "-2");
    // A pointer is printed as an address in hex and what it points to is not read. The last check
    // below covers a missing type, which has no value to show.
    const TypeId pointer = t.Wrap(TypeKind::Pointer, i16);
    const uint8_t address[] = {0x10, 0x00, 0x00, 0x20};
    EXPECT_EQ(FormatValue(address, 4, t.table, pointer, false, ValueFormat::Typed), "0x20000010");
    EXPECT_EQ(FormatValue(bytes, 2, t.table, NO_TYPE, false, ValueFormat::Typed), "<void>");
}

// Floats print the shortest text that reads back to the same bits.
TEST(FormatFloats, ShortestTextReadsBackExactly)
{
    Types t;
    const TypeId f = t.Base("float", 4, BaseEncoding::Float);
    const TypeId d = t.Base("double", 8, BaseEncoding::Float);
    // Chosen for the edges of the format: the largest finite float, the smallest subnormal, 2 to
    // the power of 24, a value near the smallest normal one, and negative zero.
    const float floats[] = {26.285f, 0.1f, -1.5e-38f, 3.4028235e38f, 1e-45f, 16777216.0f, -0.0f};
    for (float value : floats) {
        for (bool big : {false, true}) {
            uint8_t bytes[4];
            uint32_t bits;
            // The bits are copied into an integer so that the shifts below produce either byte
            // order whatever the host's is. 0.1f is 0x3DCCCCCD: CD CC CC 3D in little-endian
            // order, 3D CC CC CD in big-endian.
            std::memcpy(&bits, &value, 4);
            for (int i = 0; i < 4; ++i)
                bytes[big ? 3 - i : i] = static_cast<uint8_t>(bits >> (8 * i));
            const std::string text = FormatValue(bytes, 4, t.table, f, big, ValueFormat::Typed);
            const float back = std::strtof(text.c_str(), nullptr);
            // Compares the bits and not the numbers, because -0.0 == 0.0 would accept a text that
            // lost its sign.
            EXPECT_EQ(std::memcmp(&back, &value, 4), 0) << text;
            // No shorter text would do: one digit fewer no longer reads back.
            EXPECT_LE(text.size(), 15u) << text;
        }
    }
    // Includes the smallest normal magnitude and the largest finite double, where one digit too
    // few would read back as another number or overflow.
    const double doubles[] = {0.1, 1e-3, -2.2250738585072014e-308, 1.7976931348623157e308, 123456789.125};
    for (double value : doubles) {
        uint8_t bytes[8];
        std::memcpy(bytes, &value, 8);  // the host is little-endian, as the test's target
        const std::string text = FormatValue(bytes, 8, t.table, d, false, ValueFormat::Typed);
        // Plain equality is enough here, as the list holds neither a zero nor a NaN.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
    // 0x7F800000 has all exponent bits set and no fraction bits, which means infinity. The
    // temporary vector lives until the call has returned, so its data pointer stays valid.
    EXPECT_EQ(FormatValue(std::vector<uint8_t>{0x00, 0x00, 0x80, 0x7F}.data(), 4, t.table, f, false,
                          ValueFormat::Typed),
              "inf");
    // The same pattern with the sign bit set, 0xFF800000, this time in big-endian order.
    EXPECT_EQ(FormatValue(std::vector<uint8_t>{0xFF, 0x80, 0x00, 0x00}.data(), 4, t.table, f, true,
                          ValueFormat::Typed),
              "-inf");
    // 0x7FC00000 has a fraction bit set beside the full exponent, which makes it a NaN.
    EXPECT_EQ(FormatValue(std::vector<uint8_t>{0x00, 0x00, 0xC0, 0x7F}.data(), 4, t.table, f, false,
                          ValueFormat::Typed),
              "nan");
    // Only the sign bit is set. The minus must survive, although the value equals zero.
    EXPECT_EQ(FormatValue(std::vector<uint8_t>{0x00, 0x00, 0x00, 0x80}.data(), 4, t.table, f, false,
                          ValueFormat::Typed),
              "-0");
}

// A value with an enumerator prints as its name and one without as a number, read with the sign of
// the enum's own encoding.
TEST(FormatEnums, NamesOrTheNumber)
{
    Types t;
    Type e;
    e.kind = TypeKind::Enum;
    e.name = "pump_state";
    e.byteSize = 1;
    e.encoding = BaseEncoding::Unsigned;
    e.enumerators = {{"PUMP_OFF", 0}, {"PUMP_ON", 5}, {"PUMP_FAULT", 200}};
    const TypeId pump = t.table.Add(e);
    // The same object is refilled for a second enum. Its kind and its size of one byte carry over.
    e.name = "level";
    e.encoding = BaseEncoding::Signed;
    e.enumerators = {{"LOW", -2}, {"HIGH", 3}};
    const TypeId level = t.table.Add(e);
    // The byte 200 must stay unsigned to match PUMP_FAULT, while 0xFE read as signed is 254 - 256
    // = -2, which is LOW. 0xFD is -3, which has no name, so the number is shown.
    const struct {
        TypeId type;
        uint8_t byte;
        const char* expected;
    } cases[] = {
        {pump, 5, "PUMP_ON"}, {pump, 200, "PUMP_FAULT"}, {pump, 7, "7"},
        {level, 0xFE, "LOW"}, {level, 3, "HIGH"},         {level, 0xFD, "-3"},
    };
    // The byte is widened to int for the message, where it would otherwise print as a character.
    for (const auto& c : cases)
        EXPECT_EQ(FormatValue(&c.byte, 1, t.table, c.type, false, ValueFormat::Typed), c.expected) << int{c.byte};
    // An explicit format overrides the name: the number appears in hex with the two digits of its
    // one byte.
    const uint8_t five = 5;
    EXPECT_EQ(FormatValue(&five, 1, t.table, pump, false, ValueFormat::Hex), "0x05");
}

// Bits are counted from the least significant bit of the first byte on a
// little-endian target and from the most significant bit on a big-endian
// one; a field may straddle bytes.
TEST(FormatBitfields, BitsTakenOutInTheTargetsNumbering)
{
    // Both types are declared with 4 bytes, but the rows supply just one or two: a bitfield needs
    // only the bytes its bits lie in.
    Types t;
    const TypeId u = t.Base("unsigned int", 4, BaseEncoding::Unsigned);
    const TypeId s = t.Base("int", 4, BaseEncoding::Signed);
    // Each range is {first bit, width}. In little-endian order 0x0B >> 1 = 0b101 = 5, and A5 09 is
    // 0x09A5 = 2469, which shifted right by 1 is 1234. D0 01 is 0x01D0, and its 5 bits from bit 4
    // are 0b11101 = 29, as signed 29 - 32 = -3. In big-endian order 0E 80 gives the same five bits
    // when counted from the top.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool big;
        TypeId type;
        BitRange bits;
        const char* expected;
    } cases[] = {
        {"LE bit 0", {0x01}, false, u, {0, 1}, "1"},
        {"LE bits 1..3", {0x0B}, false, u, {1, 3}, "5"},
        {"LE signed 5 bits at 4", {0xD0, 0x01}, false, s, {4, 5}, "-3"},
        {"LE 12 bits at byte 1 bit 1 straddles", {0xA5, 0x09}, false, u, {1, 12}, "1234"},
        {"BE bit 0 is the top bit", {0x80}, true, u, {0, 1}, "1"},
        {"BE bits 1..3", {0x50}, true, u, {1, 3}, "5"},
        {"BE signed 5 bits at 4", {0x0E, 0x80}, true, s, {4, 5}, "-3"},
        {"hex of a bitfield has its own width", {0x0B}, false, u, {1, 3}, "0x5"},
    };
    for (const auto& c : cases) {
        // The format is taken from the description: a row whose text starts with "hex" is
        // formatted as hex. Rewording that text changes what the row tests.
        const ValueFormat format = std::string(c.what).rfind("hex", 0) == 0 ? ValueFormat::Hex : ValueFormat::Typed;
        EXPECT_EQ(FormatValue(c.bytes.data(), c.bytes.size(), t.table, c.type, c.big, format, c.bits), c.expected)
            << c.what;
    }
}

TEST(FormatAggregates, StructsArraysAndStrings)
{
    Types t;
    const TypeId i16 = t.Base("int16_t", 2, BaseEncoding::Signed);
    const TypeId f = t.Base("float", 4, BaseEncoding::Float);
    const TypeId ch = t.Base("char", 1, BaseEncoding::UnsignedChar);
    // A member is given as name, offset and type. This union has no name and becomes the unnamed
    // member of the struct below.
    Type inner;
    inner.kind = TypeKind::Union;
    inner.byteSize = 2;
    inner.members = {{"raw", 0, i16}};
    const TypeId anonymous = t.table.Add(inner);
    Type s;
    s.kind = TypeKind::Struct;
    s.name = "motor";
    s.byteSize = 8;
    // The empty name makes the union appear as bare braces without "name = " before it, as the
    // expected texts show.
    s.members = {{"rpm", 0, i16}, {"", 2, anonymous}, {"duty", 4, f}};
    const TypeId motor = t.table.Add(s);
    // In little-endian order DC 05 is 0x05DC = 1500, FF FF is -1, and the last four bytes are
    // 0x3F400000 = 0.75.
    const uint8_t motorBytes[] = {0xDC, 0x05, 0xFF, 0xFF, 0x00, 0x00, 0x40, 0x3F};
    EXPECT_EQ(FormatValue(motorBytes, 8, t.table, motor, false, ValueFormat::Typed),
              "{rpm = 1500, {raw = -1}, duty = 0.75}");
    // The format reaches down to the members, each with the width of its own type. The float then
    // shows its bits.
    EXPECT_EQ(FormatValue(motorBytes, 8, t.table, motor, false, ValueFormat::Hex),
              "{rpm = 0x05DC, {raw = 0xFFFF}, duty = 0x3F400000}");
    // With 6 of the 8 bytes the struct as a whole is unavailable, even though rpm and raw were
    // read completely.
    EXPECT_EQ(FormatValue(motorBytes, 6, t.table, motor, false, ValueFormat::Typed), "<unavailable>");

    // Arrays nest like their types, one pair of braces per dimension, with the rows in memory
    // order.
    const TypeId grid = t.Array(t.Array(i16, 2), 2);
    const uint8_t gridBytes[] = {1, 0, 2, 0, 0xFD, 0xFF, 4, 0};
    EXPECT_EQ(FormatValue(gridBytes, 8, t.table, grid, false, ValueFormat::Typed), "{{1, 2}, {-3, 4}}");

    // The elements are const char, so the qualifier must be looked through for the array to be
    // shown as text.
    const TypeId text = t.Array(t.Wrap(TypeKind::Const, ch), 12);
    // The text ends at the first NUL, so the 'z' after it must not appear. Tab, quote and newline
    // get their C escapes, and 0xC3, which is not ASCII, becomes octal \303.
    const uint8_t textBytes[] = {'h', 'i', '\t', '"', 'x', '"', '\n', 0xC3, 0, 'z', 0, 0};
    EXPECT_EQ(FormatValue(textBytes, 12, t.table, text, false, ValueFormat::Typed), "\"hi\\t\\\"x\\\"\\n\\303\"");
    // With a numeric format a char array is a list of numbers and no string.
    EXPECT_EQ(FormatValue(textBytes, 3, t.table, t.Array(ch, 3), false, ValueFormat::Decimal), "{104, 105, 9}");

    // An array of unknown bound shows what was read.
    EXPECT_EQ(FormatValue(gridBytes, 4, t.table, t.Array(i16, UNKNOWN_BOUND), false, ValueFormat::Typed), "{1, 2}");
}

// The words are matched in exact case, so "HEX" is refused, and so is an empty word.
TEST(FormatWords, ParsesTheCommandLineWords)
{
    const struct {
        const char* word;
        int status;
        ValueFormat format;
    } cases[] = {
        {"typed", 0, ValueFormat::Typed}, {"dec", 0, ValueFormat::Decimal}, {"hex", 0, ValueFormat::Hex},
        {"bin", 0, ValueFormat::Binary},  {"HEX", -1, ValueFormat::Typed},  {"", -1, ValueFormat::Typed},
    };
    // The format is compared only when the word was accepted. In the refused rows it merely fills
    // the field.
    for (const auto& c : cases) {
        ValueFormat f = ValueFormat::Typed;
        EXPECT_EQ(ParseValueFormat(c.word, &f), c.status) << c.word;
        if (c.status == 0) {
            EXPECT_EQ(f, c.format) << c.word;
        }
    }
}

}  // namespace
