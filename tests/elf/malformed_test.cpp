// Damaged files made from a good fixture: whatever a damaged field points
// outside the file is treated as absent, the rest is still delivered, and
// (under AddressSanitizer) nothing outside the image is read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "elf_test_support.h"

namespace {

// The same damage is applied to the little-endian and the big-endian build
// of the firmware, so that every edit is made, and read back, in the file's
// own byte order.
const char* const kFixtures[] = {"firmware_dwarf2.elf", "firmware_be.elf"};

// The baseline is the same reader's output for the undamaged fixture. The cases therefore check
// how damage changes the result, not whether the baseline itself is right.
std::vector<Delivery> GoodDeliveries(const std::string& fixture)
{
    return ReadImageBytes(EditFixture(fixture).bytes, false).deliveries;
}

// Replaces just the names: losing the string table must not change the values, the sizes, the
// order or the number of symbols.
std::vector<Delivery> WithNames(std::vector<Delivery> d, const char* name)
{
    for (Delivery& x : d)
        x.name = name;
    return d;
}

// The expected list is a function of the fixture name because the two builds need not deliver the
// same symbols; it is evaluated inside the running test.
struct MalformedCase {
    const char* description;
    std::function<void(Elf32Edit&)> damage;
    int status;
    std::function<std::vector<Delivery>(const std::string& fixture)> expected;
};

// Lets GoogleTest show the description when it prints a parameter, in place of a raw dump of the
// object's bytes.
void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.description;
}

class Malformed : public ::testing::TestWithParam<std::tuple<const char*, MalformedCase>> {};

TEST_P(Malformed, DeliversOnlyWhatLiesInsideTheFile)
{
    const auto& [fixture, c] = GetParam();
    Elf32Edit elf = EditFixture(fixture);
    c.damage(elf);
    const ReadResult r = ReadImageBytes(elf.bytes);
    EXPECT_EQ(r.status, c.status) << fixture << ": " << c.description;
    EXPECT_EQ(r.deliveries, c.expected(fixture)) << fixture << ": " << c.description;
}

auto None = [](const std::string&) { return std::vector<Delivery>{}; };

// Offsets used by the edits, for ELF32. File header: 28 e_phoff, 32 e_shoff, 44 e_phnum, 48
// e_shnum, 50 e_shstrndx. Section header: 4 sh_type, 16 sh_offset, 20 sh_size, 24 sh_link. Symbol
// entry of 16 bytes: 0 st_name, 8 st_size, 14 st_shndx. Combine runs each case against both
// fixtures. Status 0 with an empty list means the header was accepted but no usable table was
// found; -1 means the file was refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Malformed,
    ::testing::Combine(::testing::ValuesIn(kFixtures), ::testing::Values(
        MalformedCase{"e_shoff past the end", [](Elf32Edit& e) { e.Set32(32, 0xFFFFFFF0); }, 0, None},
        MalformedCase{"symbol table sh_offset past the end", [](Elf32Edit& e) { e.Set32(e.Symtab() + 16, 0x7FFFFFF0); },
                      0, None},
        MalformedCase{"huge e_shnum", [](Elf32Edit& e) { e.Set16(48, 0xFFFF); }, 0, GoodDeliveries},
        MalformedCase{"sh_link out of range: empty names", [](Elf32Edit& e) { e.Set32(e.Symtab() + 24, 0xFFFF); }, 0,
                      [](const std::string& f) { return WithNames(GoodDeliveries(f), ""); }},
        MalformedCase{"sh_link to a section that is not a string table",
                      [](Elf32Edit& e) { e.Set32(e.Symtab() + 24, 0); }, 0,
                      [](const std::string& f) { return WithNames(GoodDeliveries(f), ""); }},
        MalformedCase{"string table past the end: empty names",
                      [](Elf32Edit& e) { e.Set32(e.Section(e.U32(e.Symtab() + 24)) + 16, 0xFFFFFF00); }, 0,
                      [](const std::string& f) { return WithNames(GoodDeliveries(f), ""); }},
        MalformedCase{"symbol table size not a multiple of 16: the partial entry is dropped",
                      [](Elf32Edit& e) {
                          // Cut the table to end 8 bytes into its last sized entry.
                          const size_t table = e.U32(e.Symtab() + 16);
                          const uint32_t count = e.U32(e.Symtab() + 20) / 16;
                          uint32_t last = 0;
                          for (uint32_t i = 0; i < count; ++i)
                              if (e.U32(table + i * 16 + 8) != 0)
                                  last = i;
                          // With last = 5 the new size is 88: entries 0 to 4 fit whole and entry 5
                          // has only its first half. Whatever followed it had size 0.
                          e.Set32(e.Symtab() + 20, last * 16 + 8);
                      },
                      0,
                      [](const std::string& f) {
                          // Only the halved entry is missing, so the expected list is the full one
                          // without its final delivery.
                          std::vector<Delivery> d = GoodDeliveries(f);
                          d.pop_back();
                          return d;
                      }},
        MalformedCase{"name offsets past the end: empty names",
                      [](Elf32Edit& e) {
                          const size_t table = e.U32(e.Symtab() + 16);
                          // The largest offset also catches 32-bit wrap-around: for a string table
                          // at 0x1000, a 32-bit sum would give 0xFFF, which is inside the file.
                          for (uint32_t i = 0; i < e.U32(e.Symtab() + 20) / 16; ++i)
                              e.Set32(table + i * 16, 0xFFFFFFFF);
                      },
                      0, [](const std::string& f) { return WithNames(GoodDeliveries(f), ""); }},
        MalformedCase{"a name that runs to the end of the file without a NUL",
                      [](Elf32Edit& e) {
                          const size_t table = e.U32(e.Symtab() + 16);
                          // Follows the symbol table's sh_link to its string table and takes that
                          // section's file offset, because st_name counts from there.
                          const size_t names = e.U32(e.Section(e.U32(e.Symtab() + 24)) + 16);
                          e.bytes.push_back('z');
                          // The first sized entry now names the last byte of the file.
                          for (uint32_t i = 0;; ++i)
                              if (e.U32(table + i * 16 + 8) != 0) {
                                  // If the file had 1000 bytes and the names start at 600, the
                                  // size is now 1001 and the offset 400, which lands on the added
                                  // byte at 1000. That byte lies beyond the string table's own
                                  // end, so the case expects names to be bounded by the end of the
                                  // file.
                                  e.Set32(table + i * 16, static_cast<uint32_t>(e.bytes.size() - 1 - names));
                                  break;
                              }
                      },
                      0,
                      [](const std::string& f) {
                          std::vector<Delivery> d = GoodDeliveries(f);
                          d.front().name = "z";
                          return d;
                      }},
        MalformedCase{"undefined global symbol with a size is still delivered",
                      [](Elf32Edit& e) {
                          const size_t table = e.U32(e.Symtab() + 16);
                          // Section index 0 means undefined. Every entry gets it, yet the full
                          // list is expected, so delivery must not depend on that field.
                          for (uint32_t i = 0; i < e.U32(e.Symtab() + 20) / 16; ++i)
                              e.Set16(table + i * 16 + 14, 0);
                      },
                      0, GoodDeliveries},
        MalformedCase{"a second, later symbol table is not walked",
                      [](Elf32Edit& e) {
                          // The section-name table becomes a symbol table too.
                          const size_t later = e.Section(e.U16(50));
                          // Relies on the section-name table having a higher index than the real
                          // symbol table. Symtab() on the next line runs after this change and
                          // still finds the real one, because it takes the first match.
                          e.Set32(later + 4, 2);
                          // Sharing the real string table gives the false entries a valid place to
                          // take names from, so a walk over them could not go unnoticed for lack
                          // of one.
                          e.Set32(later + 24, e.U32(e.Symtab() + 24));
                      },
                      0, GoodDeliveries},
        MalformedCase{"ELF64 class byte", [](Elf32Edit& e) { e.bytes[4] = 2; }, -1, None},
        MalformedCase{"EI_VERSION 2", [](Elf32Edit& e) { e.bytes[6] = 2; }, -1, None},
        MalformedCase{"51 bytes", [](Elf32Edit& e) { e.bytes.resize(51); }, -1, None},
        MalformedCase{"program header and dynamic tables past the end",
                      [](Elf32Edit& e) {
                          // Only the section headers lead to the symbols, so wrecked program
                          // header fields must cost no delivery.
                          e.Set32(28, 0xFFFFFFE0);
                          e.Set16(44, 0xFFFF);
                      },
                      0, GoodDeliveries})));

// Takes just a fixture name, for tests that do their own damage and need more than one fixed
// expected list.
class MalformedFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedFixture, OversizedSymbolTableIsWalkedToTheEndOfTheFileOnly)
{
    Elf32Edit elf = EditFixture(GetParam());
    // The size is a multiple of 16, so the partial-entry rule plays no part and only the end of
    // the file can stop the walk.
    elf.Set32(elf.Symtab() + 20, 0xFFFFFFF0);
    const ReadResult r = ReadImageBytes(elf.bytes);
    ASSERT_EQ(r.status, 0);
    // The real entries first, then whatever 16-byte records follow them
    // inside the file, and no record past its end.
    const std::vector<Delivery> good = GoodDeliveries(GetParam());
    // Strictly more, because bytes behind the table are read as symbols too and some of them show
    // a nonzero size.
    ASSERT_GT(r.deliveries.size(), good.size());
    EXPECT_EQ(std::vector<Delivery>(r.deliveries.begin(), r.deliveries.begin() + static_cast<long>(good.size())), good);
    // Whole records between the table's start and the end of the file: 4000 bytes give 250, and a
    // tail shorter than 16 bytes is not counted.
    const size_t entries = (elf.bytes.size() - elf.U32(elf.Symtab() + 16)) / 16;
    size_t traced = 0;
    // The trace has a line for every entry walked, delivered or not, so it measures how far the
    // walk went; the deliveries alone could not.
    for (const std::string& line : r.trace)
        traced += line.rfind("  Symbol [", 0) == 0;
    EXPECT_EQ(traced, entries);
}

TEST_P(MalformedFixture, EveryTruncationStaysInsideAndDeliversAPrefix)
{
    // Cut the file at every length: the reader never fails on a header it
    // has, and what it still delivers is the start of the full list, names
    // possibly cut short by the end of the file.
    const Elf32Edit full = EditFixture(GetParam());
    const std::vector<Delivery> good = GoodDeliveries(GetParam());
    for (size_t length = 0; length < full.bytes.size(); ++length) {
        const std::vector<uint8_t> cut(full.bytes.begin(), full.bytes.begin() + static_cast<long>(length));
        // Lengths 0, 7, 14 and so on are read with tracing, which puts the trace output through
        // short images as well. The lines themselves are not compared.
        const ReadResult r = ReadImageBytes(cut, length % 7 == 0);
        // 52 bytes is the size of the ELF32 file header. From there on a cut file is accepted,
        // even when nothing can be delivered from it.
        ASSERT_EQ(r.status, length >= 52 ? 0 : -1) << "length " << length;
        // Also keeps good[i] below within bounds.
        ASSERT_LE(r.deliveries.size(), good.size()) << "length " << length;
        for (size_t i = 0; i < r.deliveries.size(); ++i) {
            ASSERT_EQ(r.deliveries[i].value, good[i].value) << "length " << length;
            ASSERT_EQ(r.deliveries[i].size, good[i].size) << "length " << length;
            // The delivered name must be a prefix of the full one: "ma" passes for "main" when the
            // file ends inside the name, and an empty name passes when its text is cut off
            // entirely.
            ASSERT_EQ(good[i].name.rfind(r.deliveries[i].name, 0), 0u) << "length " << length;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, MalformedFixture, ::testing::ValuesIn(kFixtures));

}  // namespace
