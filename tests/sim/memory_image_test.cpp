// The simulator's memory: segment bytes, zero fill, the unmapped pattern.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returned by value, so each test can add segments or write without touching another's image. The
// RAM segment covers 0x20000000 to 0x20000005, and the first unmapped address after it is
// 0x20000006.
MemoryImage TwoSegments()
{
    // A flash segment of 4 file bytes, and a RAM segment with 2 file bytes
    // and 4 bytes of .bss.
    const uint8_t flash[] = {0x10, 0x11, 0x12, 0x13};
    const uint8_t data[] = {0xD0, 0xD1};
    MemoryImage m;
    m.AddSegment(0x08000000, flash, 4, 4);
    m.AddSegment(0x20000000, data, 2, 6);
    return m;
}

struct ReadCase {
    const char* name;
    uint32_t address;
    Bytes expected;
};

class MemoryImageRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(MemoryImageRead, ReadsSegmentsZerosAndPattern)
{
    const ReadCase& c = GetParam();
    const MemoryImage m = TwoSegments();
    // Filled with 0x55, which no case expects, so a byte that Read failed to set would show up as
    // a mismatch.
    Bytes got(c.expected.size(), 0x55);
    m.Read(c.address, got.data(), static_cast<uint32_t>(got.size()));
    EXPECT_EQ(got, c.expected);
}

// In these cases an unmapped byte is the low address byte XOR 0xA5: address 0x20000006 reads 0x06
// ^ 0xA5 = 0xA3. The wrapping case goes on from 0xFFFFFFFF to address 0, and the last case reads
// zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryImageRead,
    ::testing::Values(ReadCase{"file_bytes", 0x08000001, {0x11, 0x12}},
                      ReadCase{"data_then_bss", 0x20000001, {0xD1, 0x00, 0x00}},
                      ReadCase{"runs_off_the_end_into_pattern", 0x20000004, {0x00, 0x00, 0x06 ^ 0xA5, 0x07 ^ 0xA5}},
                      ReadCase{"pattern_then_segment", 0x07FFFFFE, {0xFE ^ 0xA5, 0xFF ^ 0xA5, 0x10}},
                      ReadCase{"wraps_past_the_top", 0xFFFFFFFF, {0xFF ^ 0xA5, 0x00 ^ 0xA5}},
                      ReadCase{"nothing", 0x20000000, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryImage, NewerSegmentWinsWhereTheyOverlap)
{
    MemoryImage m = TwoSegments();
    const uint8_t patch[] = {0xAA, 0xBB};
    // Covers the last two flash bytes, so 0x12 and 0x13 give way to 0xAA and 0xBB while the first
    // two stay.
    m.AddSegment(0x08000002, patch, 2, 2);
    Bytes got(4);
    m.Read(0x08000000, got.data(), 4);
    EXPECT_EQ(got, (Bytes{0x10, 0x11, 0xAA, 0xBB}));
}

TEST(MemoryImage, SegmentAtTopOfAddressSpaceIsCutNotWrapped)
{
    MemoryImage m;
    const uint8_t bytes[] = {1, 2, 3, 4};
    // Only two addresses remain below the top. Bytes 3 and 4 must not turn up at addresses 0 and
    // 1, which read as the pattern.
    m.AddSegment(0xFFFFFFFE, bytes, 4, 4);
    Bytes got(4);
    m.Read(0xFFFFFFFE, got.data(), 4);
    EXPECT_EQ(got, (Bytes{1, 2, 0x00 ^ 0xA5, 0x01 ^ 0xA5}));
}

TEST(MemoryImage, FileSizeLargerThanMemorySizeIsCut)
{
    MemoryImage m;
    const uint8_t bytes[] = {1, 2, 3, 4};
    // The memory size of 2 wins over the 4 file bytes, so 0x102 is already unmapped.
    m.AddSegment(0x100, bytes, 4, 2);
    Bytes got(3);
    m.Read(0x100, got.data(), 3);
    EXPECT_EQ(got, (Bytes{1, 2, 0x02 ^ 0xA5}));
}

TEST(MemoryImage, WritesLandOnlyInsideSegments)
{
    MemoryImage m = TwoSegments();
    const uint8_t value[] = {0xE0, 0xE1, 0xE2, 0xE3};
    // Write returns how many bytes landed. The first two hit zero-filled memory at 0x20000004 and
    // 0x20000005, and the other two are dropped.
    EXPECT_EQ(m.Write(0x20000004, value, 4), 2u);
    Bytes got(4);
    m.Read(0x20000004, got.data(), 4);
    EXPECT_EQ(got, (Bytes{0xE0, 0xE1, 0x06 ^ 0xA5, 0x07 ^ 0xA5}));
}

// A crafted p_memsz of almost 4 GiB: the region is cut at the budget and the
// bytes past it read as unmapped, instead of the simulator allocating it all.
TEST(MemoryImageBudget, HugeMemorySizesAreCutAtTheBudget)
{
    const uint8_t data[] = {0xD0, 0xD1};
    MemoryImage m;
    m.AddSegment(0x00000000, data, 2, 0xFFFFFFF0u);
    m.AddSegment(0x80000000, data, 2, 0xFFFFFFF0u);  // nothing left for this one
    // The first segment uses up the whole budget, so the second adds no region at all.
    EXPECT_EQ(m.RegionCount(), 1u);
    uint8_t got[4] = {};
    m.Read(0, got, 2);
    EXPECT_EQ(got[0], 0xD0);
    EXPECT_EQ(got[1], 0xD1);
    // The region starts at address 0, so the budget is also the first address past it. The
    // two-byte read below straddles that edge.
    const uint32_t past = static_cast<uint32_t>(MEMORY_BUDGET);
    m.Read(past - 1, got, 2);
    EXPECT_EQ(got[0], 0x00) << "last granted byte is zero fill";
    EXPECT_EQ(got[1], UnmappedByte(past));
    // The second segment's first file byte, 0xD0, was not kept either.
    m.Read(0x80000000, got, 1);
    EXPECT_EQ(got[0], UnmappedByte(0x80000000));
}

}  // namespace
