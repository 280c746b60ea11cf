// The reader against readelf on real compiler output.
#include <gtest/gtest.h>

#include "elf/elf_image.h"
#include "elf_test_support.h"

namespace {

// The parameter is a fixture file name, which FixturePath turns into a path; the suite below runs
// the same comparison for each name in its list.
class FixtureSymbols : public ::testing::TestWithParam<const char*> {};

// readelf serves as the independent oracle. The expected list keeps the order of readelf's output,
// so the equality check covers the delivery order as well as names, values and sizes.
TEST_P(FixtureSymbols, DeliversTheSizedSymtabEntriesThatReadelfLists)
{
    const std::string path = FixturePath(GetParam());
    std::vector<Delivery> expected;
    for (const ReadelfSymbol& s : ReadelfSymtab(path)) {
        // Entries of size 0 are left out because the reader is expected not to deliver them;
        // keeping them here would fail the comparison for any file that has one.
        if (s.size != 0)
            expected.push_back({s.name, s.value, s.size});
    }
    const ReadResult traced = ReadImageBytes(ReadBytes(path), true);
    // An assertion, not an expectation: after a failed read the comparisons below would only add
    // noise.
    ASSERT_EQ(traced.status, 0);
    EXPECT_EQ(traced.deliveries, expected);
    EXPECT_FALSE(traced.trace.empty());

    // The dump only writes trace lines: without a sink the same symbols come.
    const ReadResult quiet = ReadImageBytes(ReadBytes(path), false);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.deliveries, traced.deliveries);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureSymbols,
                         ::testing::Values("firmware_dwarf2.elf", "firmware_dwarf4.elf", "firmware.o",
                                           "firmware_stripped.elf", "firmware_be.elf", "hostapp.elf",
                                           "libfixture.so"),
                         [](const auto& info) {
                             // gtest allows only ASCII letters, digits and underscores in a
                             // parameter name, so "firmware_dwarf2.elf" becomes
                             // "firmware_dwarf2_elf". Names must also stay unique after this
                             // replacement.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(Reader, OracleSeesWhatTheFixturesAreFor)
{
    // Guards the fixtures themselves: a rebuild must keep what the tests rely on.
    EXPECT_GT(ReadelfSymtab(FixturePath("firmware_dwarf2.elf")).size(), 10u);
    // With no symtab entries here, FixtureSymbols expects an empty delivery list for this file,
    // which covers the read that succeeds without symbols.
    EXPECT_TRUE(ReadelfSymtab(FixturePath("firmware_stripped.elf")).empty());
    const std::string dynamic = RunCommand("readelf -W -d -l " + FixturePath("hostapp.elf"));
    EXPECT_NE(dynamic.find("(NEEDED)"), std::string::npos);
    EXPECT_NE(dynamic.find("(REL)"), std::string::npos);
    EXPECT_NE(dynamic.find("INTERP"), std::string::npos);
    EXPECT_NE(RunCommand("readelf -h " + FixturePath("firmware_be.elf")).find("big endian"), std::string::npos);
}

TEST(Reader, BigEndianFileReadsLikeItsLittleEndianTwin)
{
    // Same source, same link map; only the byte order differs.
    const ReadResult little = ReadImageBytes(ReadBytes(FixturePath("firmware_dwarf2.elf")), false);
    const ReadResult big = ReadImageBytes(ReadBytes(FixturePath("firmware_be.elf")), false);
    // Two empty lists would compare equal, so the comparison means something only once the
    // little-endian read has delivered symbols.
    ASSERT_FALSE(little.deliveries.empty());
    EXPECT_EQ(big.deliveries, little.deliveries);
}

struct IdentCase {
    const char* description;
    std::vector<uint8_t> bytes;
    bool valid;
};

// Builds a file that is zero after the identification bytes. The default 52 bytes are exactly one
// ELF32 header, and its zero table offsets and counts declare no sections or segments. The min
// keeps the copy inside a buffer shorter than the seven bytes.
std::vector<uint8_t> Header(uint8_t elfClass, uint8_t data, uint8_t version, size_t length = 52)
{
    std::vector<uint8_t> h(length, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', elfClass, data, version};
    std::copy(ident, ident + std::min(sizeof ident, length), h.begin());
    return h;
}

class Identification : public ::testing::TestWithParam<IdentCase> {};

TEST_P(Identification, AcceptsOnlyElf32Version1)
{
    const IdentCase& c = GetParam();
    EXPECT_EQ(IsValidElf(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.valid) << c.description;
    const ReadResult r = ReadImageBytes(c.bytes);
    EXPECT_EQ(r.status, c.valid ? 0 : -1) << c.description;
    if (!c.valid) {
        // A refused file leaves one trace line, but an empty input leaves none.
        EXPECT_EQ(r.trace.size(), c.bytes.empty() ? 0u : 1u) << c.description << ": one line for a refused file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Identification,
    ::testing::Values(IdentCase{"little-endian ELF32", Header(1, 1, 1), true},
                      IdentCase{"big-endian ELF32", Header(1, 2, 1), true},
                      IdentCase{"data byte not looked at", Header(1, 7, 1), true},
                      IdentCase{"ELF64", Header(2, 1, 1, 64), false},
                      IdentCase{"EI_VERSION 2", Header(1, 1, 2), false},
                      IdentCase{"51 bytes", Header(1, 1, 1, 51), false},
                      IdentCase{"empty", {}, false},
                      IdentCase{"text file", std::vector<uint8_t>(60, 'a'), false}));

}  // namespace
