// Text to typed bytes: what each kind of type takes and refuses, round trips
// through the formatter in both byte orders, and bitfields changed by
// read-modify-write without touching their neighbours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "debuginfo/type_model.h"
#include "debuginfo/value_format.h"
#include "debuginfo/value_parse.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A type table as a compiler for a 32-bit target would describe these
// declarations.
struct Types {
    TypeTable table;
    // Ids returned by table.Add, filled in by the constructor. Tests select them through pointers
    // to these members, so a case table can name a type without holding an id from a table that
    // may not be built yet.
    TypeId u8, i8, u16, i16, u32, i32, u64, i64, f32, f64, boolean, schar, uchar, state, ptr, constU16, u16Typedef,
        flags, sample, array, wide;

    Types()
    {
        // Registers a base type and returns its id. Names may repeat: schar and uchar are both
        // called char and differ in encoding alone, so the id is what tells them apart.
        auto base = [&](const char* name, uint64_t size, BaseEncoding e) {
            Type t;
            t.kind = TypeKind::Base;
            t.name = name;
            t.byteSize = size;
            t.encoding = e;
            return table.Add(t);
        };
        u8 = base("unsigned char", 1, BaseEncoding::Unsigned);
        i8 = base("signed char", 1, BaseEncoding::Signed);
        u16 = base("short unsigned int", 2, BaseEncoding::Unsigned);
        i16 = base("short int", 2, BaseEncoding::Signed);
        u32 = base("unsigned int", 4, BaseEncoding::Unsigned);
        i32 = base("int", 4, BaseEncoding::Signed);
        u64 = base("long long unsigned int", 8, BaseEncoding::Unsigned);
        i64 = base("long long int", 8, BaseEncoding::Signed);
        f32 = base("float", 4, BaseEncoding::Float);
        f64 = base("double", 8, BaseEncoding::Float);
        boolean = base("_Bool", 1, BaseEncoding::Bool);
        schar = base("char", 1, BaseEncoding::SignedChar);
        uchar = base("char", 1, BaseEncoding::UnsignedChar);
        // Sixteen bytes, twice the eight the parser accepts, so this type serves a refusal case
        // and stays out of the round trip.
        wide = base("__int128", 16, BaseEncoding::Signed);

        Type e;
        e.kind = TypeKind::Enum;
        e.name = "pump_state";
        // One signed byte, so PUMP_FAULT at -1 is stored as 0xFF. The enumerators leave gaps,
        // which lets a test write 3, a number that has no name.
        e.byteSize = 1;
        e.encoding = BaseEncoding::Signed;
        e.enumerators = {{"PUMP_FAULT", -1}, {"PUMP_OFF", 0}, {"PUMP_ON", 1}, {"PUMP_PURGE", 7}};
        state = table.Add(e);

        Type p;
        p.kind = TypeKind::Pointer;
        p.byteSize = 4;
        p.target = u8;
        ptr = table.Add(p);

        Type td;
        td.kind = TypeKind::Typedef;
        td.name = "uint16_t";
        td.target = u16;
        td.byteSize = 2;
        u16Typedef = table.Add(td);
        Type c;
        c.kind = TypeKind::Const;
        c.target = u16Typedef;
        c.byteSize = 2;
        constU16 = table.Add(c);

        // struct flags { unsigned mode : 3; unsigned level : 7; signed trim : 5; unsigned char tail; }
        // with level crossing a byte boundary; offsets in little-endian numbering.
        Type f;
        f.kind = TypeKind::Struct;
        f.name = "flags";
        f.byteSize = 4;
        // An entry gives name, byte offset, type, bit offset from that byte and bit width; width 0
        // marks an ordinary member. In little-endian numbering mode takes bits 0 to 2 of byte 0,
        // level the other five bits of byte 0 plus bits 0 and 1 of byte 1, and trim bits 2 to 6 of
        // byte 1. Byte 2 belongs to no member, which the padding test relies on. Another test
        // picks mode and trim by index 0 and 2, so the order matters.
        f.members = {{"mode", 0, u32, 0, 3}, {"level", 0, u32, 3, 7}, {"trim", 1, i32, 2, 5}, {"tail", 3, u8, 0, 0}};
        flags = table.Add(f);

        // struct sample { uint8_t id; /* 1 byte padding */ uint16_t value; }
        Type s;
        s.kind = TypeKind::Struct;
        s.name = "sample";
        s.byteSize = 4;
        s.members = {{"id", 0, u8, 0, 0}, {"value", 2, u16Typedef, 0, 0}};
        sample = table.Add(s);

        Type a;
        a.kind = TypeKind::Array;
        a.target = sample;
        a.count = 3;
        // Three elements of 4 bytes. The gap in element i lies at byte 4 * i + 1, so at 1, 5 and
        // 9.
        a.byteSize = 12;
        array = table.Add(a);
    }
};

const Types& T()
{
    // Built on the first call and const afterwards, so ids and Type pointers taken from it stay
    // good for the rest of the run.
    static const Types types;
    return types;
}

struct ParseCase {
    const char* name;
    TypeId Types::*type;
    const char* text;
    bool bigEndian;
    Bytes expected;        // empty: refused
    // Must not be empty for a refused case: find with an empty string succeeds at position 0, so
    // the check would pass whatever the error said.
    const char* message;   // part of the error when refused
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, BytesOrAClearError)
{
    const ParseCase& c = GetParam();
    // One byte more than the widest accepted value, so even an 8-byte result leaves out[8] as a
    // guard. The 0xEE filler shows whether a byte was written.
    Bytes out(9, 0xEE);
    std::string error;
    const int result = ParseValue(c.text, T().table, T().*c.type, c.bigEndian, {}, out.data(), out.size(), &error);
    if (c.expected.empty()) {
        EXPECT_EQ(result, -1);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(out, Bytes(9, 0xEE)) << "bytes untouched";
        return;
    }
    ASSERT_EQ(result, 0) << error;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.expected.size())), c.expected);
    EXPECT_EQ(out[c.expected.size()], 0xEE) << "nothing written past the value";
}

// Decimal and hex follow different rules. For i8, 128 is refused because it exceeds 127, yet 0xFF
// is taken as the bit pattern of -1. A float reads 0x3F800000 as its stored bits, giving 1.0,
// while the exponent in 0x1p3 makes it a hex float, 1 times 2 to the power 3, so 8.0 or
// 0x41000000. The u64 maximum plus one is reported as not a number rather than as a value that
// does not fit. The lambda uses name as the test's suffix, so names must be unique and hold
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTable,
    ::testing::Values(
        ParseCase{"u8_max", &Types::u8, "255", false, {0xFF}, ""},
        ParseCase{"u8_300", &Types::u8, "300", false, {}, "does not fit"},
        ParseCase{"u8_negative", &Types::u8, "-1", false, {}, "0 to 255"},
        ParseCase{"u8_hex", &Types::u8, "0x7f", false, {0x7F}, ""},
        ParseCase{"u8_text", &Types::u8, "abc", false, {}, "not a number"},
        ParseCase{"u8_trailing", &Types::u8, "12x", false, {}, "not a number"},
        ParseCase{"u8_empty", &Types::u8, "", false, {}, "not a number"},
        ParseCase{"i8_min", &Types::i8, "-128", false, {0x80}, ""},
        ParseCase{"i8_below_min", &Types::i8, "-129", false, {}, "-128 to 127"},
        ParseCase{"i8_above_max", &Types::i8, "128", false, {}, "does not fit"},
        ParseCase{"i8_hex_pattern", &Types::i8, "0xFF", false, {0xFF}, ""},
        ParseCase{"i16_little", &Types::i16, "-2", false, {0xFE, 0xFF}, ""},
        ParseCase{"u16_big", &Types::u16, "0x1234", true, {0x12, 0x34}, ""},
        ParseCase{"u16_little", &Types::u16, "0x1234", false, {0x34, 0x12}, ""},
        ParseCase{"u16_too_many_hex_digits", &Types::u16, "0x10000", false, {}, "does not fit"},
        ParseCase{"i32_min", &Types::i32, "-2147483648", false, {0x00, 0x00, 0x00, 0x80}, ""},
        ParseCase{"u64_max", &Types::u64, "18446744073709551615", false, Bytes(8, 0xFF), ""},
        ParseCase{"u64_one_more", &Types::u64, "18446744073709551616", false, {}, "not a number"},
        ParseCase{"i64_min", &Types::i64, "-9223372036854775808", true, {0x80, 0, 0, 0, 0, 0, 0, 0}, ""},
        ParseCase{"plus_sign", &Types::u32, "+7", false, {7, 0, 0, 0}, ""},
        ParseCase{"float_one", &Types::f32, "1", false, {0x00, 0x00, 0x80, 0x3F}, ""},
        ParseCase{"float_big_endian", &Types::f32, "-2.5", true, {0xC0, 0x20, 0x00, 0x00}, ""},
        ParseCase{"float_too_large", &Types::f32, "1e39", false, {}, "out of the range"},
        ParseCase{"float_inf", &Types::f32, "-inf", false, {0x00, 0x00, 0x80, 0xFF}, ""},
        ParseCase{"float_negative_zero", &Types::f32, "-0", false, {0x00, 0x00, 0x00, 0x80}, ""},
        ParseCase{"float_double_sign", &Types::f32, "--1", false, {}, "not a number"},
        ParseCase{"double_too_large", &Types::f64, "1e309", false, {}, "out of the range"},
        ParseCase{"float_text", &Types::f32, "warm", false, {}, "not a number"},
        ParseCase{"float_bit_pattern", &Types::f32, "0x3F800000", false, {0x00, 0x00, 0x80, 0x3F}, ""},
        ParseCase{"float_pattern_too_wide", &Types::f32, "0x100000000", false, {}, "more bits"},
        ParseCase{"float_hex_float", &Types::f32, "0x1p3", false, {0x00, 0x00, 0x00, 0x41}, ""},
        ParseCase{"double_tenth", &Types::f64, "0.1", false, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, ""},
        ParseCase{"bool_true", &Types::boolean, "true", false, {0x01}, ""},
        ParseCase{"bool_false", &Types::boolean, "false", false, {0x00}, ""},
        ParseCase{"bool_word", &Types::boolean, "yes", false, {}, "true, false"},
        ParseCase{"char_literal", &Types::schar, "'A'", false, {0x41}, ""},
        ParseCase{"char_escape", &Types::schar, "'\\n'", false, {0x0A}, ""},
        ParseCase{"char_octal", &Types::uchar, "'\\377'", false, {0xFF}, ""},
        ParseCase{"char_as_formatted", &Types::schar, "65 'A'", false, {0x41}, ""},
        ParseCase{"char_disagreeing", &Types::schar, "66 'A'", false, {}, "differ"},
        ParseCase{"char_two_letters", &Types::schar, "'AB'", false, {}, "character literal"},
        ParseCase{"enum_name", &Types::state, "PUMP_PURGE", false, {0x07}, ""},
        ParseCase{"enum_negative_name", &Types::state, "PUMP_FAULT", false, {0xFF}, ""},
        ParseCase{"enum_number", &Types::state, "3", false, {0x03}, ""},
        ParseCase{"enum_unknown_name", &Types::state, "PUMP_BOOST", false, {}, "not an enumerator of enum pump_state"},
        ParseCase{"pointer", &Types::ptr, "0x20000010", false, {0x10, 0x00, 0x00, 0x20}, ""},
        ParseCase{"typedef_named_in_error", &Types::u16Typedef, "70000", false, {}, "uint16_t"},
        ParseCase{"struct_refused", &Types::sample, "1", false, {}, "one member or element"},
        ParseCase{"array_refused", &Types::array, "1", false, {}, "one member or element"},
        ParseCase{"too_wide", &Types::wide, "1", false, {}, "at most 8"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the formatter writes for a value, the parser turns back into the
// same bytes: for every leaf type, both byte orders, typed and hex texts,
// over the edge values and a spread of random ones.
TEST(ValueRoundTrip, FormatThenParseGivesTheSameBytes)
{
    const TypeId Types::*leaves[] = {&Types::u8,  &Types::i8,      &Types::u16,   &Types::i16,   &Types::u32,
                                     &Types::i32, &Types::u64,     &Types::i64,   &Types::f32,   &Types::f64,
                                     &Types::boolean, &Types::schar, &Types::uchar, &Types::state, &Types::ptr,
                                     &Types::u16Typedef};
    // The fixed seed gives the same sequence on each run, so a value that fails once comes up
    // again.
    std::mt19937 random(2024);
    for (const auto leaf : leaves) {
        const TypeId type = T().*leaf;
        const size_t size = static_cast<size_t>(T().table.Get(T().table.Strip(type))->byteSize);
        // These fills read the same in both byte orders and hit edges: as i8 they are 0, -1, 127
        // and -128, and as a float 0xFFFFFFFF is a NaN. A bool byte of 0x7F is neither 0 nor 1,
        // and its text must still lead back to 0x7F.
        std::vector<Bytes> values = {Bytes(size, 0x00), Bytes(size, 0xFF), Bytes(size, 0x7F), Bytes(size, 0x80)};
        values.push_back(Bytes(size, 0x00));
        // Unlike the fills, this pattern depends on byte order: as u16 it is 1 in little-endian
        // and 256 in big-endian.
        values.back()[0] = 1;
        for (int i = 0; i < 64; ++i) {
            Bytes v(size);
            for (uint8_t& b : v)
                b = static_cast<uint8_t>(random());
            values.push_back(v);
        }
        for (const bool bigEndian : {false, true}) {
            for (const ValueFormat format : {ValueFormat::Typed, ValueFormat::Hex}) {
                for (const Bytes& v : values) {
                    const std::string text = FormatValue(v.data(), v.size(), T().table, type, bigEndian, format);
                    Bytes back(size, 0xEE);
                    std::string error;
                    const std::string where = TypeName(T().table, type) + " \"" + text + "\"";
                    ASSERT_EQ(ParseValue(text.c_str(), T().table, type, bigEndian, {}, back.data(), back.size(), &error),
                              0)
                        << where << ": " << error;
                    const Type* t = T().table.Get(T().table.Strip(type));
                    // Limited to typed text, because the hex form must bring back the exact bits
                    // even for a NaN.
                    if (t->encoding == BaseEncoding::Float && format == ValueFormat::Typed && text.find("nan") != std::string::npos) {
                        // A NaN's payload has no text; any NaN will do.
                        const std::string again =
                            FormatValue(back.data(), back.size(), T().table, type, bigEndian, format);
                        // Formats the parsed bytes again and asks that they still read as a NaN,
                        // then skips the byte comparison.
                        EXPECT_NE(again.find("nan"), std::string::npos) << where;
                        continue;
                    }
                    EXPECT_EQ(back, v) << where;
                }
            }
        }
    }
}

struct BitfieldCase {
    const char* member;
    const char* text;
    // The field's text in typed format, which can differ from what was written: 0x2A comes back as
    // 42.
    const char* shown;  // the member's text after the write
};

class BitfieldWrite : public ::testing::TestWithParam<BitfieldCase> {};

std::string MemberText(const Bytes& bytes, const TypeMember& m, bool bigEndian)
{
    // Passes the bytes from the member's offset to the end of the struct, not the size of its
    // declared type. trim is declared as a 4-byte int at offset 1, where 3 bytes are left, so the
    // bit offset and width must decide how much is read.
    return FormatValue(bytes.data() + m.offset, bytes.size() - m.offset, T().table, m.type, bigEndian,
                       ValueFormat::Typed, {m.bitOffset, m.bitSize});
}

// Only the field's bits change; every other member reads as before, in
// either byte order, over many starting patterns.
TEST_P(BitfieldWrite, NeighboursKeepTheirValues)
{
    const BitfieldCase& c = GetParam();
    const Type* flags = T().table.Get(T().flags);
    const TypeMember* target = nullptr;
    for (const TypeMember& m : flags->members)
        if (m.name == c.member)
            target = &m;
    ASSERT_NE(target, nullptr);
    std::mt19937 random(7);
    for (const bool bigEndian : {false, true}) {
        // In big-endian numbering the same offsets count from each byte's
        // most significant bit: another layout, just as free of overlaps.
        for (int round = 0; round < 32; ++round) {
            // A random start gives the neighbours both set and clear bits. From all zeros, a write
            // that cleared them would go unseen.
            Bytes bytes(4);
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(random());
            const Bytes before = bytes;
            std::string error;
            // The field's bits are merged into the bytes already there. Writing 127 to level in
            // little-endian numbering sets the bits of 0xF8 in byte 0 and of 0x03 in byte 1, and
            // must leave mode in the low three bits of byte 0.
            ASSERT_EQ(ParseValue(c.text, T().table, target->type, bigEndian, {target->bitOffset, target->bitSize},
                                 bytes.data() + target->offset, bytes.size() - target->offset, &error),
                      0)
                << error;
            EXPECT_EQ(MemberText(bytes, *target, bigEndian), c.shown);
            for (const TypeMember& m : flags->members) {
                if (&m == target)
                    continue;
                EXPECT_EQ(MemberText(bytes, m, bigEndian), MemberText(before, m, bigEndian))
                    << m.name << " changed by writing " << c.member;
            }
        }
    }
}

// 127 fills all seven bits of level, and -16 and 15 are the limits of a five-bit signed field. The
// index in the suffix keeps the names unique where a member repeats: mode_0, mode_1, level_2.
INSTANTIATE_TEST_SUITE_P(Flags, BitfieldWrite,
                         ::testing::Values(BitfieldCase{"mode", "5", "5"}, BitfieldCase{"mode", "0", "0"},
                                           BitfieldCase{"level", "127", "127"}, BitfieldCase{"level", "0x2A", "42"},
                                           BitfieldCase{"trim", "-16", "-16"}, BitfieldCase{"trim", "15", "15"}),
                         [](const auto& info) { return std::string(info.param.member) + "_" + std::to_string(info.index); });

TEST(BitfieldWrite, ValueWiderThanTheFieldIsRefused)
{
    const Type* flags = T().table.Get(T().flags);
    const TypeMember& mode = flags->members[0];
    const TypeMember& trim = flags->members[2];
    Bytes bytes(4, 0x5A);
    std::string error;
    // 8 needs four bits and mode has three; cut to the field it would become 0, so it has to be
    // refused.
    EXPECT_EQ(ParseValue("8", T().table, mode.type, false, {mode.bitOffset, mode.bitSize}, bytes.data(), 4, &error), -1);
    EXPECT_NE(error.find("0 to 7"), std::string::npos) << error;
    // The limits follow the five-bit field and not int: the bits of 16, 10000, would read back as
    // -16. The size 3 is what remains of the struct from byte 1.
    EXPECT_EQ(ParseValue("16", T().table, trim.type, false, {trim.bitOffset, trim.bitSize}, bytes.data() + 1, 3, &error),
              -1);
    EXPECT_NE(error.find("-16 to 15"), std::string::npos) << error;
    EXPECT_EQ(bytes, Bytes(4, 0x5A));
}

TEST(WriteChecks, ConstAndPadding)
{
    EXPECT_TRUE(IsConstType(T().table, T().constU16));
    EXPECT_FALSE(IsConstType(T().table, T().u16Typedef));
    EXPECT_FALSE(IsConstType(T().table, T().sample));

    // The range is size bytes long from offset. One padding byte inside it is enough to make
    // padding true.
    struct PaddingCase {
        TypeId type;
        uint64_t offset, size;
        bool padding;
    };
    // Bytes 0 to 3 of sample include the gap at byte 1. In the array, byte 9 is byte 1 of element
    // 2, again a gap, while bytes 10 and 11 are that element's value. Bytes 0 and 1 of flags count
    // as covered although bit 15 has no member; byte 2 has none at all.
    const PaddingCase cases[] = {
        {T().sample, 0, 1, false}, {T().sample, 1, 1, true},  {T().sample, 2, 2, false}, {T().sample, 0, 4, true},
        {T().array, 4, 1, false},  {T().array, 5, 1, true},   {T().array, 9, 1, true},   {T().array, 10, 2, false},
        {T().u32, 0, 4, false},    {T().flags, 0, 2, false},  {T().flags, 2, 1, true},   {T().flags, 3, 1, false},
    };
    for (const PaddingCase& c : cases)
        EXPECT_EQ(TouchesPadding(T().table, c.type, c.offset, c.size), c.padding)
            << TypeName(T().table, c.type) << " bytes " << c.offset << "+" << c.size;
}

}  // namespace
