// The reader's warnings about damaged files: each names what was skipped and
// where, and installing a sink changes nothing that the read delivers.
#include <gtest/gtest.h>

#include <functional>

#include "elf/elf_warnings.h"
#include "elf_test_support.h"

namespace {

// Holds its own copy of the text, so a recorded warning does not depend on how long the reader
// keeps the string it passed.
struct Warning {
    std::string reason;
    uint64_t offset;
};

// The context must be the vector that was given to the sink together with this function.
void RecordWarning(const char* reason, uint64_t offset, void* context)
{
    static_cast<std::vector<Warning>*>(context)->push_back({reason, offset});
}

struct WarnedRead {
    ReadResult result;
    std::vector<Warning> warnings;
};

// Only this one read is observed: the sink is removed when the function returns. The result is
// declared before the sink, so the vector being written to outlives it.
WarnedRead ReadWithWarnings(const std::vector<uint8_t>& bytes)
{
    WarnedRead read;
    ScopedElfWarningSink sink(&RecordWarning, &read.warnings);
    read.result = ReadImageBytes(bytes);
    return read;
}

std::string Describe(const std::vector<Warning>& warnings)
{
    std::string text;
    for (const Warning& w : warnings)
        text += "  [0x" + std::to_string(w.offset) + "] " + w.reason + "\n";
    return text.empty() ? "  (no warnings)\n" : text;
}

// Returns the file offset of the first program header of the given type, or SIZE_MAX if there is
// none. The count comes from e_phnum at 44 and the table's start from e_phoff at 28; an ELF32
// entry takes 32 bytes and begins with its type. Callers add field offsets to the result, so their
// fixture must have such a segment.
size_t ProgramHeaderOfType(const Elf32Edit& e, uint32_t type)
{
    for (uint32_t i = 0; i < e.U16(44); ++i)
        if (e.U32(e.U32(28) + i * 32u) == type)
            return e.U32(28) + i * 32u;
    return SIZE_MAX;
}

// One kind of damage to one fixture. The damage function both edits the bytes and returns the
// expected offset, because that offset often depends on fields of the file being edited.
struct WarningCase {
    const char* description;
    const char* fixture;
    // Damages the file and returns the offset the warning must carry.
    std::function<uint64_t(Elf32Edit&)> damage;
    const char* reason;  // a part of the warning's text
};

// gtest finds this overload by argument-dependent lookup and uses it to describe the parameter,
// which otherwise would be printed as raw bytes.
void PrintTo(const WarningCase& c, std::ostream* os)
{
    *os << c.fixture << ": " << c.description;
}

class Warned : public ::testing::TestWithParam<WarningCase> {};

// Reads the damaged bytes twice, with and without a sink. Damage must not fail the read: the
// status stays 0 and both reads give the same symbols and trace.
TEST_P(Warned, DamageIsReportedWithItsOffsetAndTheReadIsUnchanged)
{
    const WarningCase& c = GetParam();
    Elf32Edit elf = EditFixture(c.fixture);
    const uint64_t offset = c.damage(elf);
    const WarnedRead read = ReadWithWarnings(elf.bytes);
    const ReadResult unsinked = ReadImageBytes(elf.bytes);

    EXPECT_EQ(read.result.status, 0);
    EXPECT_EQ(read.result.deliveries, unsinked.deliveries) << "a sink must not change the outcome";
    EXPECT_EQ(read.result.trace, unsinked.trace);
    // Exactly one warning must carry both the text and the offset. Others are allowed, since one
    // kind of damage may cause several: a file cut in half can lose more than its section headers.
    size_t matching = 0;
    for (const Warning& w : read.warnings)
        matching += w.reason.find(c.reason) != std::string::npos && w.offset == offset;
    EXPECT_EQ(matching, 1u) << "want \"" << c.reason << "\" at 0x" << offset << ", got:\n"
                            << Describe(read.warnings);
}

const char* const kLittle = "firmware_dwarf2.elf";
const char* const kBig = "firmware_be.elf";

// Each edit in the loop runs on both byte orders with the same expected text, so both fixtures
// must keep the same section, program header and symbol counts. A rebuild that changes 18, 3 or 41
// means changing these texts.
std::vector<WarningCase> Cases()
{
    std::vector<WarningCase> cases;
    for (const char* f : {kLittle, kBig}) {
        cases.insert(
            cases.end(),
            {
                {"section header table past the end", f,
                 [](Elf32Edit& e) {
                     // Sets e_shoff. In 32 bits the end of the first 40-byte header would wrap to
                     // 0x18 and seem to lie inside the file.
                     e.Set32(32, 0xFFFFFFF0);
                     return uint64_t{0xFFFFFFF0};
                 },
                 "section header table: 18 entries declared, 0 inside the file"},
                {"file cut in the middle", f,
                 [](Elf32Edit& e) {
                     const uint64_t shoff = e.U32(32);
                     e.bytes.resize(e.bytes.size() / 2);
                     return shoff;
                 },
                 "section header table: 18 entries declared, 0 inside the file"},
                {"file cut inside the section header table", f,
                 [](Elf32Edit& e) {
                     const uint64_t shoff = e.U32(32);
                     // Keeps five whole 40-byte headers and 7 bytes of the sixth; the partial one
                     // must not be counted as inside the file.
                     e.bytes.resize(shoff + 5 * 40 + 7);
                     return shoff;
                 },
                 "section header table: 18 entries declared, 5 inside the file"},
                {"huge section count", f,
                 [](Elf32Edit& e) {
                     // Raises e_shnum only. The table is the last thing in the file, so just the
                     // 18 real headers fit.
                     e.Set16(48, 0xFFFF);
                     return uint64_t{e.U32(32)};
                 },
                 "section header table: 65535 entries declared, 18 inside the file"},
                {"program header table past the end", f,
                 [](Elf32Edit& e) {
                     // Sets e_phoff so that the first 32-byte entry would end at exactly 0 in
                     // 32-bit arithmetic.
                     e.Set32(28, 0xFFFFFFE0);
                     return uint64_t{0xFFFFFFE0};
                 },
                 "program header table: 3 entries declared, 0 inside the file"},
                {"symbol table past the end", f,
                 [](Elf32Edit& e) {
                     // Field 16 of a section header is sh_offset. The table's 656 bytes added to
                     // this value cross into the sign bit.
                     e.Set32(e.Symtab() + 16, 0x7FFFFFF0);
                     return uint64_t{0x7FFFFFF0};
                 },
                 "symbol table: 41 entries declared, 0 inside the file"},
                {"symbol table longer than the file", f,
                 [](Elf32Edit& e) {
                     // Field 20 is sh_size: 0xFFFFFFF0 divided by 16 gives the 268435455 entries.
                     // The expected text stops before the number that fit, which depends on the
                     // fixture's size.
                     e.Set32(e.Symtab() + 20, 0xFFFFFFF0);
                     return uint64_t{e.U32(e.Symtab() + 16)};
                 },
                 "symbol table: 268435455 entries declared"},
                {"symbol table size not a multiple of 16", f,
                 [](Elf32Edit& e) {
                     // 41 entries take 656 bytes; 651 leaves 40 whole entries and 11 bytes over.
                     // The warning points at the size field, since that is the value at fault.
                     e.Set32(e.Symtab() + 20, e.U32(e.Symtab() + 20) - 5);
                     return uint64_t{e.Symtab() + 20};
                 },
                 "is not a multiple of 16; the last 11 bytes are ignored"},
                {"link outside the section header table", f,
                 [](Elf32Edit& e) {
                     // Field 24 is sh_link. No header exists for the section it names, so the
                     // warning points at the link field itself.
                     e.Set32(e.Symtab() + 24, 0xFFFF);
                     return uint64_t{e.Symtab() + 24};
                 },
                 "symbol table links to section 65535, which is not in the file"},
                {"link to a section that is not a string table", f,
                 [](Elf32Edit& e) {
                     // Here the linked header does exist, so the warning points at that header and
                     // not at the link.
                     e.Set32(e.Symtab() + 24, 1);
                     return uint64_t{e.Section(1)};
                 },
                 "symbol table links to section 1 of type 1, not a string table"},
                {"string table past the end", f,
                 [](Elf32Edit& e) {
                     // Follows the symbol table's sh_link to the string table's header and moves
                     // the offset stored there.
                     e.Set32(e.Section(e.U32(e.Symtab() + 24)) + 16, 0xFFFFFF00);
                     return uint64_t{0xFFFFFF00};
                 },
                 "symbol names (section 16) start past the end of the file"},
                {"name offsets past the end", f,
                 [](Elf32Edit& e) {
                     // st_name is the first word of each 16-byte symbol. All 41 are damaged, yet
                     // one warning with a count is expected instead of one for each symbol.
                     const size_t table = e.U32(e.Symtab() + 16);
                     const uint32_t count = e.U32(e.Symtab() + 20) / 16;
                     for (uint32_t i = 0; i < count; ++i)
                         e.Set32(table + i * 16, 0xFFFFFFFF);
                     // The sum is made in 64 bits. In 32 bits, adding 0xFFFFFFFF would wrap to one
                     // byte before the string table.
                     return uint64_t{e.U32(e.Section(e.U32(e.Symtab() + 24)) + 16)} + 0xFFFFFFFF;
                 },
                 "symbol names: 41 start past the end of the file and read as empty"},
                {"a name that runs to the end of the file", f,
                 [](Elf32Edit& e) {
                     const size_t table = e.U32(e.Symtab() + 16);
                     const size_t names = e.U32(e.Section(e.U32(e.Symtab() + 24)) + 16);
                     e.bytes.push_back('z');
                     // Name offsets count from the start of the string table, so its file offset
                     // is subtracted. Symbol 5 then names the appended 'z', which has no NUL after
                     // it.
                     e.Set32(table + 5 * 16, static_cast<uint32_t>(e.bytes.size() - 1 - names));
                     return uint64_t{e.bytes.size() - 1};
                 },
                 "symbol names: 1 cut short by the end of the file (no NUL)"},
                {"section-name table past the end", f,
                 [](Elf32Edit& e) {
                     // The 16-bit field at 50 is e_shstrndx, the index of the section that holds
                     // the section names.
                     e.Set32(e.Section(e.U16(50)) + 16, 0xFFFFFF00);
                     return uint64_t{0xFFFFFF00};
                 },
                 "section-name table (section 17) starts past the end of the file"},
            });
    }
    cases.insert(cases.end(),
                 {
                     {"dynamic segment past the end", "hostapp.elf",
                      [](Elf32Edit& e) {
                          // Type 2 is PT_DYNAMIC, and the field at 4 in its program header is the
                          // file offset.
                          e.Set32(ProgramHeaderOfType(e, 2) + 4, 0xFFFFFF00);
                          return uint64_t{0xFFFFFF00};
                      },
                      "dynamic segment lies outside the file"},
                     {"dynamic segment without DT_NULL", "hostapp.elf",
                      [](Elf32Edit& e) {
                          // The segment's entries become the last bytes of the file.
                          const size_t dynamic = ProgramHeaderOfType(e, 2);
                          const uint32_t at = e.U32(dynamic + 4);
                          // Four 8-byte entries are copied out first, because inserting a vector's
                          // own range into itself is not allowed and growth would invalidate the
                          // iterators. These four must not include DT_NULL, or the walk would end
                          // normally.
                          const std::vector<uint8_t> entries(e.bytes.begin() + at, e.bytes.begin() + at + 8 * 4);
                          e.bytes.insert(e.bytes.end(), entries.begin(), entries.end());
                          // After the append, the size less the 32 copied bytes is where they
                          // start. The segment's file size is left alone, so only the end of the
                          // file stops the walk.
                          e.Set32(dynamic + 4, static_cast<uint32_t>(e.bytes.size() - entries.size()));
                          return uint64_t{e.bytes.size() - entries.size()};
                      },
                      "dynamic segment runs to the end of the file without DT_NULL"},
                 });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Damage, Warned, ::testing::ValuesIn(Cases()));

// The counterpart of the damage cases: it keeps the checks from raising false alarms on
// relocatable, stripped, big-endian, executable and shared files.
TEST(Warnings, SoundFilesGiveNone)
{
    for (const char* name : {"firmware_dwarf2.elf", "firmware_dwarf4.elf", "firmware_stripped.elf", "firmware_be.elf",
                             "firmware.o", "hostapp.elf", "libfixture.so"}) {
        const WarnedRead read = ReadWithWarnings(ReadBytes(FixturePath(name)));
        EXPECT_EQ(read.result.status, 0) << name;
        EXPECT_TRUE(read.warnings.empty()) << name << ":\n" << Describe(read.warnings);
    }
}

TEST(Warnings, EveryCutOfTheFileIsReportedAndChangesNoDelivery)
{
    // Section headers come last in these files, so every cut past the ELF
    // header loses at least one of them.
    for (const char* name : {kLittle, kBig}) {
        const std::vector<uint8_t> full = ReadBytes(FixturePath(name));
        // Starts at 52 bytes, the shortest input that is still accepted as ELF32, and stops one
        // byte short of the full file.
        for (size_t length = 52; length < full.size(); ++length) {
            const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(length));
            const WarnedRead read = ReadWithWarnings(cut);
            ASSERT_FALSE(read.warnings.empty()) << name << " cut at " << length;
            for (const Warning& w : read.warnings)
                ASSERT_FALSE(w.reason.empty()) << name << " cut at " << length;
            // The second read has neither sink nor trace, so the deliveries must not depend on
            // either.
            ASSERT_EQ(read.result.deliveries, ReadImageBytes(cut, false).deliveries) << name << " cut at " << length;
        }
    }
}

TEST(Warnings, NothingReachesASinkAfterItIsRemoved)
{
    std::vector<Warning> warnings;
    Elf32Edit elf = EditFixture(kLittle);
    elf.Set32(32, 0xFFFFFFF0);
    {
        ScopedElfWarningSink sink(&RecordWarning, &warnings);
        ReadImageBytes(elf.bytes, false);
    }
    // The count must be above zero first; otherwise an unchanged count after the second read would
    // prove nothing.
    const size_t seen = warnings.size();
    EXPECT_GT(seen, 0u);
    ReadImageBytes(elf.bytes, false);
    EXPECT_EQ(warnings.size(), seen);
}

}  // namespace
