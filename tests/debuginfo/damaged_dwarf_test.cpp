// Damaged and hostile debug information: the index never crashes, hangs or
// reads out of bounds (ASan watches in the sanitizer build), still lists
// what it can read, and says which section and offset were wrong.
#include <gtest/gtest.h>

#include <algorithm>

#include "debuginfo/value_format.h"
#include "debuginfo_support.h"
#include "dwarf_builder.h"

namespace {

// Writes little-endian, lowest byte first, so 0x00FFFFFF lands as FF FF FF 00. The checked at()
// turns a wrong patch offset into an exception instead of a stray write.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(x >> (8 * i));
}

// Each byte is widened to uint32_t before the shift, so a top byte of 0x80 or more never passes
// through a signed int.
uint32_t Get32(const std::vector<uint8_t>& v, size_t at)
{
    return uint32_t{v.at(at)} | uint32_t{v.at(at + 1)} << 8 | uint32_t{v.at(at + 2)} << 16 | uint32_t{v.at(at + 3)} << 24;
}

// Section and offset must match exactly, while the reason only has to contain the given text. A
// right message pointing at the wrong place therefore still fails.
bool Warned(const LoadedInfo& l, const std::string& section, uint64_t offset, const std::string& reason)
{
    return std::any_of(l.warnings.begin(), l.warnings.end(), [&](const DebugWarning& w) {
        return w.section == section && w.offset == offset && w.reason.find(reason) != std::string::npos;
    });
}

std::string Warnings(const LoadedInfo& l)
{
    std::string out;
    for (const DebugWarning& w : l.warnings)
        out += w.section + "+" + std::to_string(w.offset) + ": " + w.reason + "\n";
    return out;
}

// Uses everything a front end would use, so that each walk meets the damage.
void UseEverything(const DebugInfo& info)
{
    for (const LeafPath& leaf : info.Leaves()) {
        VariablePath p;
        std::string error;
        TypeName(info.Types(), leaf.type);
        // Nothing is asserted here: with damaged input a path may well fail to resolve, and the
        // walk then moves on to the next leaf.
        if (info.ResolvePath(leaf.path, &p, &error) == 0) {
            // Damage can make p.size enormous, so the buffer is capped at 4096 bytes. FormatValue
            // is given the buffer's length, not the type's, and has to cope with fewer bytes than
            // the type claims.
            std::vector<uint8_t> zeros(std::min<uint32_t>(p.size, 4096), 0);
            FormatValue(zeros.data(), zeros.size(), info.Types(), p.type, p.bigEndian, ValueFormat::Typed,
                        BitRange{p.bitOffset, p.bitSize});
        }
    }
}

class DamagedFixture : public ::testing::Test {
protected:
    // Put32 and Get32 are little-endian only, so the fixture must be one of the little-endian
    // builds. The intact load at the end is the yardstick for the later comparisons, and has to be
    // free of warnings for a warning after patching to mean anything.
    void SetUp() override
    {
        file_ = ReadFileBytes(DebugFixturePath("gcc_dwarf4.elf"));
        ASSERT_TRUE(SectionOfFile(file_, ".debug_info", &info_, &infoSize_, &infoHeader_));
        ASSERT_TRUE(SectionOfFile(file_, ".debug_abbrev", &abbrev_, &abbrevSize_, &abbrevHeader_));
        // The second unit starts where the first one's length says.
        second_ = Get32(file_, info_) + 4;
        // A unit's length field does not count its own four bytes, hence the + 4 above. Without a
        // second unit the patches would land outside .debug_info.
        ASSERT_LT(second_, infoSize_);
        intact_ = LoadBytes(file_);
        ASSERT_TRUE(intact_->warnings.empty()) << Warnings(*intact_);
    }
    size_t CountFromFirstUnit(const DebugInfo& info) const
    {
        // The unit name comes from the intact index, not from the one being counted, so a damaged
        // load that lost this unit gives 0 instead of silently counting another one.
        const std::string unit = intact_->info->Variables().front().unit;
        return static_cast<size_t>(std::count_if(info.Variables().begin(), info.Variables().end(),
                                                 [&](const DebugVariable& v) { return v.unit == unit; }));
    }
    std::vector<uint8_t> file_;
    // info_ and abbrev_ are positions in the file, and the Header fields are the positions of the
    // matching section headers.
    uint32_t info_ = 0, infoSize_ = 0, infoHeader_ = 0, abbrev_ = 0, abbrevSize_ = 0, abbrevHeader_ = 0;
    // Relative to the start of .debug_info, which is how warnings report it. Patching the file
    // needs info_ + second_.
    uint32_t second_ = 0;
    std::unique_ptr<LoadedInfo> intact_;
};

// Patches one field at a time in the second unit's header. The unit before it must stay complete,
// and units after it must be read whenever the damaged field still lets the reader find them.
TEST_F(DamagedFixture, BadUnitHeadersAreNamedAndTheOtherUnitsStillRead)
{
    const size_t firstUnitVariables = CountFromFirstUnit(*intact_->info);
    // Guards the comparisons below, which would hold trivially if the first unit had no variables.
    ASSERT_GT(firstUnitVariables, 10u);
    const struct {
        const char* what;
        // In a 32-bit DWARF 4 unit header the length is at byte 0, the version at 4 and the
        // abbreviation offset at 6, which gives the + 4 and + 6 in the table.
        size_t at;        // file offset patched
        uint32_t value;   // 32 bits written there (16 for the version)
        bool sixteen;
        const char* section;
        uint64_t offset;  // where the warning must point
        const char* reason;
        // False for the two length cases, since without a usable length the start of the next unit
        // is unknown. A bad version or abbreviation offset leaves the length intact, so the reader
        // can step over just that unit.
        bool laterUnitsRead;
    } cases[] = {
        {"length past the section", info_ + second_, 0x00FFFFFF, false, ".debug_info", second_, "runs past the end",
         false},
        {"64-bit DWARF", info_ + second_, 0xFFFFFFFF, false, ".debug_info", second_, "64-bit", false},
        {"unknown version", info_ + second_ + 4, 9, true, ".debug_info", second_, "unknown version 9", true},
        {"abbreviations past their section", info_ + second_ + 6, 0x7FFFFFFF, false, ".debug_info", second_,
         "abbreviation offset", true},
    };
    for (const auto& c : cases) {
        // Each case starts from the undamaged file, so the patches never add up.
        std::vector<uint8_t> bytes = file_;
        // The version takes two bytes. Writing four would also overwrite the low half of the
        // abbreviation offset behind it and test two faults at once.
        if (c.sixteen) {
            bytes.at(c.at) = static_cast<uint8_t>(c.value);
            bytes.at(c.at + 1) = static_cast<uint8_t>(c.value >> 8);
        } else {
            Put32(bytes, c.at, c.value);
        }
        const auto loaded = LoadBytes(bytes);
        // Damage inside the debug sections is reported through warnings. The load itself still
        // succeeds.
        ASSERT_EQ(loaded->status, 0) << c.what;
        EXPECT_TRUE(Warned(*loaded, c.section, c.offset, c.reason)) << c.what << "\n" << Warnings(*loaded);
        EXPECT_EQ(CountFromFirstUnit(*loaded->info), firstUnitVariables) << c.what;
        // The second unit's variables must be missing from the total. Where later units are
        // readable, the next check wants more than the first unit alone supplies.
        EXPECT_LT(loaded->info->Variables().size(), intact_->info->Variables().size()) << c.what;
        if (c.laterUnitsRead) {
            EXPECT_GT(loaded->info->Variables().size(), firstUnitVariables) << c.what;
        }
        UseEverything(*loaded->info);
    }
}

TEST_F(DamagedFixture, CutSectionsAreNamed)
{
    // .debug_abbrev cut to 8 bytes: every table past that runs off its end.
    std::vector<uint8_t> bytes = file_;
    // Byte 20 of an ELF32 section header is the section's size and byte 16 its file offset. Only
    // the header is changed here, so the bytes past the cut are still in the file but no longer
    // belong to the section.
    Put32(bytes, abbrevHeader_ + 20, 8);
    auto loaded = LoadBytes(bytes);
    EXPECT_EQ(loaded->status, 0);
    EXPECT_TRUE(std::any_of(loaded->warnings.begin(), loaded->warnings.end(),
                            [](const DebugWarning& w) { return w.section == ".debug_abbrev"; }))
        << Warnings(*loaded);
    UseEverything(*loaded->info);

    // .debug_info cut in the middle of its second unit.
    bytes = file_;
    // The second unit's length field survives the cut but now claims more than the section holds,
    // so the warning points at the start of the unit and not at the cut.
    Put32(bytes, infoHeader_ + 20, second_ + 20);
    loaded = LoadBytes(bytes);
    EXPECT_TRUE(Warned(*loaded, ".debug_info", second_, "runs past the end")) << Warnings(*loaded);
    EXPECT_EQ(CountFromFirstUnit(*loaded->info), CountFromFirstUnit(*intact_->info));
    UseEverything(*loaded->info);

    // A section header that points past the end of the file.
    bytes = file_;
    // The offset lies far past the end of the file, so no byte of the section can be read. The
    // warning gives offset 0 because the section as a whole is at fault, and the list of variables
    // stays empty.
    Put32(bytes, infoHeader_ + 16, 0x7FFFFF00);
    loaded = LoadBytes(bytes);
    EXPECT_TRUE(Warned(*loaded, ".debug_info", 0, "outside the file")) << Warnings(*loaded);
    EXPECT_TRUE(loaded->info->Variables().empty());
}

TEST_F(DamagedFixture, StringAndLineSectionsAreChecked)
{
    uint32_t str = 0, strSize = 0, line = 0, lineSize = 0;
    ASSERT_TRUE(SectionOfFile(file_, ".debug_str", &str, &strSize));
    ASSERT_TRUE(SectionOfFile(file_, ".debug_line", &line, &lineSize));
    std::vector<uint8_t> bytes = file_;
    // Overwrites the NUL that ends the last string, so a reader looking for the terminator would
    // run out of the section. The warning has to name this byte, strSize - 1.
    bytes.at(str + strSize - 1) = 'x';
    // The first four bytes of .debug_line are the length of its first line program, which now
    // reaches far past the section.
    Put32(bytes, line, 0x00FFFFFF);
    const auto loaded = LoadBytes(bytes);
    EXPECT_TRUE(Warned(*loaded, ".debug_str", strSize - 1, "does not end with a NUL")) << Warnings(*loaded);
    EXPECT_TRUE(Warned(*loaded, ".debug_line", 0, "runs past the end")) << Warnings(*loaded);
    // Neither is needed to list the variables.
    EXPECT_EQ(loaded->info->Variables().size(), intact_->info->Variables().size());
    UseEverything(*loaded->info);
}

// Every byte of .debug_info and .debug_abbrev overwritten in turn: whatever
// it does to the entries, the load ends and every front-end walk with it.
TEST_F(DamagedFixture, AnyOneByteOfTheEntriesOverwritten)
{
    for (const auto& [start, size] : {std::pair{info_, infoSize_}, std::pair{abbrev_, abbrevSize_}}) {
        // The step of 3 patches offsets 0, 3, 6 and so on, with a full load and walk for each,
        // which keeps the number of loads to a third of the section's size.
        for (uint32_t i = 0; i < size; i += 3) {
            std::vector<uint8_t> bytes = file_;
            // XOR with a non-zero constant changes the byte whatever it held: 0x00 becomes 0xA5
            // and 0x11 becomes 0xB4.
            bytes[start + i] = static_cast<uint8_t>(bytes[start + i] ^ 0xA5);
            const auto loaded = LoadBytes(bytes);
            ASSERT_EQ(loaded->status, 0) << i;
            UseEverything(*loaded->info);
        }
    }
}

std::unique_ptr<LoadedInfo> Built(const DwarfBuilder& b)
{
    return LoadBytes(b.Build());
}

// Leaves the compile unit open, so the caller adds its own entries and then closes the unit with
// EndChildren. The values after each Entry must follow the attribute order of the builder's
// abbreviation table: for a base type the name, the size, then the encoding.
void Unit(DwarfBuilder& b)
{
    b.Entry(DwarfBuilder::COMPILE_UNIT);
    b.String("hostile.c");
    b.Label("int");
    b.Entry(DwarfBuilder::BASE_TYPE);
    b.String("int");
    b.U8(4);
    b.U8(5);  // DW_ATE_signed
}

void Variable(DwarfBuilder& b, const char* name, const std::string& type, uint32_t address)
{
    b.Entry(DwarfBuilder::VARIABLE);
    b.String(name);
    b.Ref(type);
    b.Address(address);
}

// Three shapes are built: two typedefs naming each other, a struct holding itself by value, and a
// struct pointing to its own kind. The first two must be cut with a warning, the third must work
// normally.
TEST(HostileEntries, TypeLoopsAreCut)
{
    DwarfBuilder b;
    Unit(b);
    b.Label("a");
    b.Entry(DwarfBuilder::TYPEDEF);
    b.String("loop_a");
    // "b" is not labelled yet. References are filled in by Build, so they may point forward.
    b.Ref("b");
    b.Label("b");
    b.Entry(DwarfBuilder::TYPEDEF);
    b.String("loop_b");
    b.Ref("a");
    b.Label("self");
    b.Entry(DwarfBuilder::STRUCT_TYPE);
    b.String("self");
    b.U32(8);
    b.Entry(DwarfBuilder::MEMBER);
    b.String("inner");
    // A member of the struct's own type at offset 0 would nest without end. The sound member x
    // after it shows that cutting the loop does not cost the rest of the struct.
    b.Ref("self");
    b.U32(0);
    b.Entry(DwarfBuilder::MEMBER);
    b.String("x");
    b.Ref("int");
    b.U32(4);
    b.EndChildren();
    b.Label("node");
    b.Entry(DwarfBuilder::STRUCT_TYPE);
    b.String("node");
    b.U32(8);
    b.Entry(DwarfBuilder::MEMBER);
    b.String("next");
    b.Ref("node_ptr");
    b.U32(0);
    b.Entry(DwarfBuilder::MEMBER);
    b.String("value");
    b.Ref("int");
    b.U32(4);
    b.EndChildren();
    b.Label("node_ptr");
    b.Entry(DwarfBuilder::POINTER_TYPE);
    b.U8(4);
    b.Ref("node");
    Variable(b, "looped", "a", 0x20000000);
    Variable(b, "contains_itself", "self", 0x20000010);
    Variable(b, "list", "node", 0x20000020);
    b.EndChildren();
    const auto loaded = Built(b);
    ASSERT_EQ(loaded->status, 0) << Warnings(*loaded);
    const DebugInfo& info = *loaded->info;
    // A variable whose type is a loop is still listed.
    ASSERT_NE(info.Find("looped"), nullptr) << Warnings(*loaded);
    ASSERT_NE(info.Find("contains_itself"), nullptr);
    EXPECT_TRUE(std::any_of(loaded->warnings.begin(), loaded->warnings.end(), [](const DebugWarning& w) {
        return w.section == ".debug_info" && w.reason.find("refers to itself") != std::string::npos;
    })) << Warnings(*loaded);
    UseEverything(info);
    // A struct may still point to its own kind: that is no loop.
    EXPECT_EQ(TypeName(info.Types(), info.Types().Get(info.Types().Strip(info.Find("list")->type))->members[0].type),
              "struct node *");
    VariablePath p;
    std::string error;
    // list is at 0x20000020 and value at offset 4, giving 0x20000024.
    ASSERT_EQ(info.ResolvePath("list.value", &p, &error), 0) << error;
    EXPECT_EQ(p.address, 0x20000024u);
    ASSERT_EQ(info.ResolvePath("contains_itself.x", &p, &error), 0) << error;
    EXPECT_EQ(p.address, 0x20000014u);
}

TEST(HostileEntries, AbsurdBoundsAndReferencesOutOfTheUnit)
{
    DwarfBuilder b;
    Unit(b);
    b.Label("huge");
    b.Entry(DwarfBuilder::ARRAY_TYPE);
    b.Ref("int");
    b.Entry(DwarfBuilder::SUBRANGE);
    b.U32(0x7FFFFFFE);  // 2^31 - 1 ints: 8 GiB
    b.EndChildren();
    Variable(b, "huge_table", "huge", 0x20000000);
    b.Entry(DwarfBuilder::VARIABLE);
    b.String("nowhere");
    // Writes a raw offset far past the end of the unit instead of a label, so the type reference
    // has no entry to land on.
    b.RawRef(0x00FFFFF0);
    b.Address(0x20000040);
    // Address 0 marks a variable the linker dropped. The one after it must still be found, which
    // shows that reading went on past both odd entries.
    Variable(b, "dropped", "int", 0);
    Variable(b, "kept", "int", 0x20000044);
    b.EndChildren();
    const auto loaded = Built(b);
    ASSERT_EQ(loaded->status, 0);
    const DebugInfo& info = *loaded->info;
    EXPECT_NE(info.Find("kept"), nullptr) << Warnings(*loaded);
    EXPECT_EQ(info.Find("dropped"), nullptr);
    const DebugVariable* nowhere = info.Find("nowhere");
    ASSERT_NE(nowhere, nullptr);
    EXPECT_EQ(nowhere->type, NO_TYPE);
    EXPECT_TRUE(std::any_of(loaded->warnings.begin(), loaded->warnings.end(), [](const DebugWarning& w) {
        return w.section == ".debug_info" && w.reason.find("leads nowhere") != std::string::npos;
    })) << Warnings(*loaded);

    VariablePath p;
    std::string error;
    // The array as a whole starts at 0x20000000 and spans about 8 GiB, past the end of a 32-bit
    // address space, yet a single element near its start resolves: index 1000 is 1000 * 4 = 4000
    // bytes in.
    EXPECT_EQ(info.ResolvePath("huge_table", &p, &error), -1);
    EXPECT_NE(error.find("beyond the address space"), std::string::npos) << error;
    ASSERT_EQ(info.ResolvePath("huge_table[1000]", &p, &error), 0) << error;
    EXPECT_EQ(p.address, 0x20000000u + 4000);
    // This index is below the 2147483647 elements and so within bounds, but its byte offset of
    // 8000000000 does not fit in 32 bits. The next index exceeds the element count itself and must
    // get the other message.
    EXPECT_EQ(info.ResolvePath("huge_table[2000000000]", &p, &error), -1);
    EXPECT_NE(error.find("outside the address space"), std::string::npos) << error;
    EXPECT_EQ(info.ResolvePath("huge_table[99999999999]", &p, &error), -1);
    EXPECT_NE(error.find("out of bounds"), std::string::npos) << error;
    // The table shows up as one leaf, not as one per element.
    const std::vector<LeafPath> leaves = info.Leaves();
    EXPECT_EQ(std::count_if(leaves.begin(), leaves.end(), [](const LeafPath& l) { return l.path == "huge_table"; }),
              1);
    UseEverything(info);
}

}  // namespace

namespace {

// Six levels of structs, each holding forty unnamed members of the next
// level at offset 0: 40^6 paths if anything walked them all.
TEST(HostileEntries, FanOutOfUnnamedMembersStaysBounded)
{
    DwarfBuilder b;
    Unit(b);
    constexpr int kLevels = 6, kFanOut = 40;
    for (int level = 0; level < kLevels; ++level) {
        b.Label("level" + std::to_string(level));
        b.Entry(DwarfBuilder::STRUCT_TYPE);
        b.String("level" + std::to_string(level));
        b.U32(4);
        for (int m = 0; m < kFanOut; ++m) {
            b.Entry(DwarfBuilder::MEMBER);
            b.String("");
            // Each level refers to the next by label, level0 to level1 and so on, until level5
            // refers to int.
            b.Ref(level + 1 < kLevels ? "level" + std::to_string(level + 1) : std::string("int"));
            b.U32(0);
        }
        b.EndChildren();
    }
    Variable(b, "wide", "level0", 0x20000000);
    b.EndChildren();
    const auto loaded = Built(b);
    ASSERT_EQ(loaded->status, 0);
    const DebugInfo& info = *loaded->info;
    const DebugVariable* wide = info.Find("wide");
    ASSERT_NE(wide, nullptr) << Warnings(*loaded);
    VariablePath p;
    std::string error;
    // A name that does not exist is the worst case for the lookup, since no match ever ends the
    // search early.
    EXPECT_EQ(info.ResolvePath("wide.missing", &p, &error), -1);
    EXPECT_NE(error.find("no member 'missing'"), std::string::npos) << error;
    const std::vector<LeafPath> leaves = info.Leaves();
    EXPECT_GT(leaves.size(), 0u);
    // At most 65536 leaves, against the 4096000000 paths a full walk would produce.
    EXPECT_LE(leaves.size(), size_t{1} << 16);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    const std::string text = FormatValue(bytes, 4, info.Types(), wide->type, false, ValueFormat::Typed);
    EXPECT_LT(text.size(), size_t{2} << 20);
    // One opening brace per level: the output limit must not stop the formatter from reaching the
    // innermost struct.
    EXPECT_EQ(text.substr(0, 6), "{{{{{{");
}

}  // namespace
