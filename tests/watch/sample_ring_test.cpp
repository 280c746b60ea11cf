// The ring's keeping (the newest samples stay, the oldest go first) and its
// pyramid's extents against a direct scan, across wraps and block edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "watch/sample_ring.h"

// Each test appends a known series to a SampleRing and compares what it holds with values worked
// out directly. Index 0 is the oldest sample still held, and Extent takes a half-open range of
// such indices. The cases cover partly filled, exactly full and wrapped rings, a reset, and rings
// that draw their storage from one shared SampleBudget.
TEST(SampleRing, KeepsTheNewestSamplesInOrder)
{
    struct Case {
        size_t capacity;
        size_t appended;
    };
    const Case cases[] = {{1, 5}, {10, 3}, {10, 10}, {10, 11}, {64, 1000}, {4097, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.capacity << " <- " << c.appended);
        SampleRing ring(c.capacity);
        for (size_t i = 0; i < c.appended; ++i)
            ring.Append(static_cast<int64_t>(i) * 10, static_cast<double>(i));
        const size_t kept = std::min(c.capacity, c.appended);
        ASSERT_EQ(kept, ring.Count());
        EXPECT_EQ(c.appended, ring.TotalAppended());
        // With capacity 10 and 11 appended, 10 are kept and the oldest is sample 1, at time 10.
        const size_t oldest = c.appended - kept;
        for (size_t i = 0; i < kept; ++i) {
            ASSERT_EQ(static_cast<double>(oldest + i), ring.ValueAt(i));
            ASSERT_EQ(static_cast<int64_t>(oldest + i) * 10, ring.TimeAt(i));
        }
        // One past the oldest time gives index 1. In the ring of capacity 1 that equals Count(),
        // the answer when no sample is late enough.
        EXPECT_EQ(1u, ring.LowerBound(static_cast<int64_t>(oldest) * 10 + 1));
        EXPECT_EQ(kept, ring.LowerBound(static_cast<int64_t>(c.appended) * 10));
    }
}

TEST(SampleRing, TimeGoingBackIsHeldAtTheNewest)
{
    SampleRing ring(8);
    ring.Append(100, 1);
    ring.Append(90, 2);
    ring.Append(120, 3);
    // The 90 was stored as 100, which keeps the times sorted for LowerBound. Of the two equal
    // times it must give the first.
    EXPECT_EQ(100, ring.TimeAt(1));
    EXPECT_EQ(120, ring.TimeAt(2));
    EXPECT_EQ(0u, ring.LowerBound(100));
    EXPECT_EQ(2u, ring.LowerBound(101));
}

TEST(SampleRing, ExtentMatchesADirectScan)
{
    std::mt19937_64 rng(5);
    // Wrapped several times, and grown part of the way (5000 of 100003: the
    // pyramid got new levels while samples were in it).
    const std::pair<size_t, size_t> cases[] = {{1, 20},        {63, 206},     {64, 209},       {65, 212},
                                               {4096, 12305}, {100003, 5000}, {100003, 300026}};
    // The full rings stop 17 samples past three whole turns, as 206 = 3 * 63 + 17, so ranges of
    // indices can span the wrap.
    for (const auto& [capacity, appended] : cases) {
        SCOPED_TRACE(testing::Message() << capacity << " <- " << appended);
        SampleRing ring(capacity);
        std::uniform_real_distribution<double> value(-1e3, 1e3);
        for (size_t i = 0; i < appended; ++i)
            ring.Append(static_cast<int64_t>(i), i % 97 == 0 ? std::nan("") : value(rng));
        // Both ends of the distribution are included, so a range may reach Count() or be empty.
        std::uniform_int_distribution<size_t> index(0, ring.Count());
        for (int trial = 0; trial < 300; ++trial) {
            size_t b = index(rng);
            size_t e = index(rng);
            if (b > e)
                std::swap(b, e);
            // An empty or all-NaN range leaves these as they start, so Extent must then give
            // +infinity as the minimum and -infinity as the maximum.
            double wantMin = std::numeric_limits<double>::infinity();
            double wantMax = -wantMin;
            for (size_t i = b; i < e; ++i) {
                if (!std::isnan(ring.ValueAt(i))) {
                    wantMin = std::min(wantMin, ring.ValueAt(i));
                    wantMax = std::max(wantMax, ring.ValueAt(i));
                }
            }
            double min;
            double max;
            ring.Extent(b, e, &min, &max);
            // Exact equality holds because minimum and maximum pick a stored value and compute
            // nothing.
            ASSERT_EQ(wantMin, min) << b << ".." << e;
            ASSERT_EQ(wantMax, max) << b << ".." << e;
        }
    }
}

TEST(SampleRing, ResetToANewCapacityStartsEmpty)
{
    SampleRing ring(100);
    for (int i = 0; i < 250; ++i)
        ring.Append(i, i);
    ring.Reset(10);
    EXPECT_EQ(0u, ring.Count());
    EXPECT_EQ(10u, ring.Capacity());
    for (int i = 0; i < 15; ++i)
        ring.Append(i, -i);
    double min;
    double max;
    ring.Extent(0, ring.Count(), &min, &max);
    // Of 15 samples the last 10 stay, values -5 to -14. An extent left over from before the reset
    // would show as a maximum above -5.
    EXPECT_EQ(-14.0, min);
    EXPECT_EQ(-5.0, max);
}

// Storage follows the samples, not the capacity; a shared budget stops the
// rings' growth, and each then keeps its newest samples in what it has.
TEST(SampleRing, StorageGrowsWithTheSamplesWithinTheBudget)
{
    SampleRing lone(SampleRing::kDefaultCapacity);
    for (int i = 0; i < 100; ++i)
        lone.Append(i, i);
    EXPECT_LE(lone.MemoryBytes(), SampleRing::StorageBytes(128));
    EXPECT_EQ(SampleRing::kMaxCapacity, SampleRing(SampleRing::kMaxCapacity * 10).Capacity());

    // The three rings together may use only what one ring of 4096 samples needs, far below the
    // 1000000 each asks for.
    const size_t limit = SampleRing::StorageBytes(4096);
    SampleBudget budget(limit);
    {
        // The rings hold a pointer to the budget, so this scope ends them first and lets the check
        // after it see their bytes returned.
        std::vector<std::unique_ptr<SampleRing>> rings;
        for (int r = 0; r < 3; ++r)
            rings.push_back(std::make_unique<SampleRing>(1000000, &budget));
        for (int i = 0; i < 20000; ++i) {
            for (auto& ring : rings)
                ring->Append(i, i);
        }
        size_t bytes = 0;
        for (auto& ring : rings) {
            bytes += ring->MemoryBytes();
            ASSERT_GE(ring->Count(), SampleRing::kFirstStorage);
            // Once growth has stopped, Capacity() gives the size really reached, not the one asked
            // for.
            EXPECT_EQ(ring->Count(), ring->Capacity());
            // The newest samples, in order, up to the last one appended.
            for (size_t i = 0; i < ring->Count(); ++i)
                ASSERT_EQ(ring->ValueAt(i), static_cast<double>(20000 - ring->Count() + i));
        }
        EXPECT_LE(budget.Used(), limit);
        EXPECT_EQ(budget.Used(), bytes);
    }
    EXPECT_EQ(budget.Used(), 0u) << "rings that go give their bytes back";
}
