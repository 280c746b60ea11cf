// The ring's keeping (the newest samples stay, the oldest go first) and its
// pyramid's extents against a direct scan, across wraps and block edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "watch/sample_ring.h"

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
        const size_t oldest = c.appended - kept;
        for (size_t i = 0; i < kept; ++i) {
            ASSERT_EQ(static_cast<double>(oldest + i), ring.ValueAt(i));
            ASSERT_EQ(static_cast<int64_t>(oldest + i) * 10, ring.TimeAt(i));
        }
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
    EXPECT_EQ(100, ring.TimeAt(1));
    EXPECT_EQ(120, ring.TimeAt(2));
    EXPECT_EQ(0u, ring.LowerBound(100));
    EXPECT_EQ(2u, ring.LowerBound(101));
}

TEST(SampleRing, ExtentMatchesADirectScan)
{
    std::mt19937_64 rng(5);
    for (size_t capacity : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}, size_t{100003}}) {
        SCOPED_TRACE(capacity);
        SampleRing ring(capacity);
        std::uniform_real_distribution<double> value(-1e3, 1e3);
        const size_t appended = capacity * 3 + 17;
        for (size_t i = 0; i < appended; ++i)
            ring.Append(static_cast<int64_t>(i), i % 97 == 0 ? std::nan("") : value(rng));
        std::uniform_int_distribution<size_t> index(0, ring.Count());
        for (int trial = 0; trial < 300; ++trial) {
            size_t b = index(rng);
            size_t e = index(rng);
            if (b > e)
                std::swap(b, e);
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
    EXPECT_EQ(-14.0, min);
    EXPECT_EQ(-5.0, max);
}
