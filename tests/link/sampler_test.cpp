// The sampler's plan and schedule, and the sampler itself against a target
// played on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "link/read_plan.h"
#include "link/sampler.h"
#include "scripted_peer.h"

namespace {

using namespace std::chrono_literals;

struct PlanCase {
    const char* name;
    std::vector<PlanItem> items;
    // Each read: address, size and the items it covers.
    std::vector<PlannedRead> reads;
};

const std::vector<PlanCase> kPlanCases = {
    {"one item", {{0x100, 4}}, {{0x100, 4, {0}}}},
    {"sorted by address", {{0x300, 4}, {0x100, 4}}, {{0x100, 4, {1}}, {0x300, 4, {0}}}},
    {"adjacent items share a read", {{0x100, 4}, {0x104, 4}}, {{0x100, 8, {0, 1}}}},
    {"a gap of 31 bytes is cheaper than a frame", {{0x100, 4}, {0x123, 4}}, {{0x100, 0x27, {0, 1}}}},
    {"a gap of 32 bytes costs as much as a frame", {{0x100, 4}, {0x124, 4}}, {{0x100, 4, {0}}, {0x124, 4, {1}}}},
    {"overlapping items", {{0x100, 8}, {0x104, 2}, {0x106, 8}}, {{0x100, 14, {0, 1, 2}}}},
    {"an item inside another", {{0x100, 64}, {0x110, 4}}, {{0x100, 64, {0, 1}}}},
    {"16 variables 8 bytes apart: one 124-byte read",
     {{0, 4}, {8, 4}, {16, 4}, {24, 4}, {32, 4}, {40, 4}, {48, 4}, {56, 4},
      {64, 4}, {72, 4}, {80, 4}, {88, 4}, {96, 4}, {104, 4}, {112, 4}, {120, 4}},
     {{0, 124, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}}},
    {"a read stops at 508 bytes", {{0x1000, 500}, {0x1000 + 500, 8}, {0x1000 + 508, 1}},
     {{0x1000, 508, {0, 1}}, {0x1000 + 508, 1, {2}}}},
    {"one huge item reads alone", {{0x1000, 4}, {0x1004, 70000}, {0x1004 + 70000, 4}},
     {{0x1000, 4, {0}}, {0x1004, 70000, {1}}, {0x1004 + 70000, 4, {2}}}},
    {"the top of the address space", {{0xFFFFFFF0u, 8}, {0xFFFFFFF8u, 8}}, {{0xFFFFFFF0u, 16, {0, 1}}}},
};

class ReadPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ReadPlanTest, MergesNeighboursWithinTheFrameLimit)
{
    const PlanCase& c = GetParam();
    const std::vector<PlannedRead> reads = PlanReads(c.items);
    ASSERT_EQ(reads.size(), c.reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].address, c.reads[i].address) << i;
        EXPECT_EQ(reads[i].size, c.reads[i].size) << i;
        EXPECT_EQ(reads[i].items, c.reads[i].items) << i;
        // Every item lies wholly inside its read.
        for (size_t item : reads[i].items) {
            EXPECT_GE(c.items[item].address, reads[i].address);
            EXPECT_LE(uint64_t{c.items[item].address} + c.items[item].size, uint64_t{reads[i].address} + reads[i].size);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Plans, ReadPlanTest, ::testing::ValuesIn(kPlanCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// Cycles that start late, by up to almost a period, and now and then by
// several periods: slot k stays at exactly t0 + k * period.
TEST(ScheduleTest, TenThousandPeriodsWithoutDrift)
{
    const int64_t t0 = 123456789;
    for (const int64_t period : {1000, 333, 1000000 / 7}) {
        std::mt19937 random(42);
        int64_t due = t0;
        int64_t k = 0;
        for (int cycle = 0; cycle < 10000; ++cycle) {
            const int64_t late = random() % 10 == 0 ? period * (1 + random() % 3) : random() % period;
            const int64_t now = due + late;
            due = NextSlotUs(t0, period, now);
            EXPECT_EQ((due - t0) % period, 0);
            EXPECT_GT(due, now);
            EXPECT_LE(due, now + period);
            k = (due - t0) / period;
        }
        EXPECT_GE(k, 10000);
    }
}

std::vector<PeerChunk> Good(const PeerRequest& r) { return {{0, GoodReply(r)}}; }

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class CountingSink final : public SampleSink {
public:
    void OnCycle(const SampleCycle& c) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        cycles.push_back(c);
    }
    void OnState(SamplerState s, const std::string& reason) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        states.emplace_back(s, reason);
    }
    std::mutex mutex;
    std::vector<SampleCycle> cycles;
    std::vector<std::pair<SamplerState, std::string>> states;
};

TEST(SamplerTest, SamplesAreTheTargetsBytesAndNeighboursGoInOneRead)
{
    ScriptedPeer peer(Good);
    Connection link;
    ASSERT_EQ(link.Open(peer.Path().c_str(), LineSettings{}), 0);
    std::vector<WatchItem> items;
    for (uint32_t i = 0; i < 16; ++i)
        items.push_back({"v" + std::to_string(i), 0x20000000 + 8 * i, 4, 200});
    Sampler sampler(link, items);
    CountingSink sink;
    sampler.AddSink(&sink);
    ASSERT_EQ(sampler.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return sampler.Stats(15).samples >= 20; }));
    sampler.Stop();
    // Every request but the barrier that follows the open.
    const std::vector<PeerRequest> requests = peer.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_NE(requests[0].size, 124);
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].address, 0x20000000u);
        EXPECT_EQ(requests[i].size, 124);
    }
    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_GE(sink.cycles.size(), 20u);
    int64_t previous = -1;
    for (const SampleCycle& c : sink.cycles) {
        ASSERT_EQ(c.cells.size(), 16u);
        EXPECT_GT(c.timeUs, previous);
        previous = c.timeUs;
        for (const SampleCycle::Cell& cell : c.cells) {
            EXPECT_TRUE(cell.ok);
            EXPECT_EQ(cell.sample.bytes, PeerBytes(items[cell.item].address, 4));
        }
    }
}

// A 2 ms target: the line carries about 250 cycles of two reads a second.
// The two fast items share it evenly; the slow one keeps its own rate.
TEST(SamplerTest, ALineThatCannotKeepUpIsSharedFairly)
{
    ScriptedPeer peer([](const PeerRequest& r) { return std::vector<PeerChunk>{{2, GoodReply(r)}}; });
    Connection link;
    ASSERT_EQ(link.Open(peer.Path().c_str(), LineSettings{}), 0);
    Sampler sampler(link, {{"a", 0x1000, 4, 1000}, {"b", 0x8000, 4, 1000}, {"slow", 0x9000, 4, 2}});
    ASSERT_EQ(sampler.Start(), 0);
    std::this_thread::sleep_for(1200ms);
    sampler.Stop();
    const ItemStats a = sampler.Stats(0), b = sampler.Stats(1), slow = sampler.Stats(2);
    EXPECT_LT(a.achievedHz, 500);
    EXPECT_GT(a.achievedHz, 50);
    EXPECT_NEAR(a.achievedHz, b.achievedHz, a.achievedHz * 0.1);
    EXPECT_GE(slow.samples, 2u);
    EXPECT_LE(slow.samples, 4u);
}

TEST(SamplerTest, KeepsItsRateOnAFastLine)
{
    ScriptedPeer peer(Good);
    Connection link;
    ASSERT_EQ(link.Open(peer.Path().c_str(), LineSettings{}), 0);
    Sampler sampler(link, {{"fast", 0x1000, 4, 200}, {"slow", 0x2000, 2, 20}});
    CountingSink sink;
    sampler.AddSink(&sink);
    ASSERT_EQ(sampler.Start(), 0);
    std::this_thread::sleep_for(1000ms);
    sampler.Stop();
    // Never faster than asked. A busy machine wakes the sampler late and it
    // skips the slots it missed (only the first one after a late wake-up
    // goes out at once), so the floor is half of each rate: an item read at
    // the other's rate, or in every other slot only, still falls below it.
    EXPECT_LE(sampler.Stats(0).achievedHz, 202);
    EXPECT_LE(sampler.Stats(1).achievedHz, 22);
    EXPECT_GE(sampler.Stats(0).achievedHz, 100);
    EXPECT_GE(sampler.Stats(1).achievedHz, 10);
    // The slow item is read only in the cycles of its own slots, not in
    // every cycle of the fast one: about 20 reads in the second.
    std::lock_guard<std::mutex> lock(sink.mutex);
    size_t slowCells = 0;
    for (const SampleCycle& c : sink.cycles)
        for (const SampleCycle::Cell& cell : c.cells)
            slowCells += cell.item == 1;
    EXPECT_LE(slowCells, 22u);
    EXPECT_GE(slowCells, 10u);
}

TEST(SamplerTest, RingBufferKeepsTheNewestSamples)
{
    ScriptedPeer peer(Good);
    Connection link;
    ASSERT_EQ(link.Open(peer.Path().c_str(), LineSettings{}), 0);
    SamplerOptions options;
    options.ringSamples = 10;
    Sampler sampler(link, {{"x", 0x1000, 4, 1000}}, options);
    ASSERT_EQ(sampler.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return sampler.Stats(0).samples >= 50; }));
    sampler.Stop();
    const std::vector<Sample> recent = sampler.Recent(0, 100);
    ASSERT_EQ(recent.size(), 10u);
    for (size_t i = 1; i < recent.size(); ++i)
        EXPECT_GT(recent[i].timeUs, recent[i - 1].timeUs);
    EXPECT_EQ(recent.back().bytes, PeerBytes(0x1000, 4));
    EXPECT_EQ(sampler.Recent(0, 3).front().timeUs, recent[7].timeUs);
}

TEST(SamplerTest, SilentTargetIsRetriedSlowlyAndPickedUpAgain)
{
    std::atomic<bool> answer{false};
    ScriptedPeer peer([&](const PeerRequest& r) { return answer ? Good(r) : std::vector<PeerChunk>{}; });
    Connection link;
    ASSERT_EQ(link.Open(peer.Path().c_str(), LineSettings{}), 0);
    SamplerOptions options;
    options.timeoutMs = 40;
    Sampler sampler(link, {{"x", 0x1000, 4, 100}}, options);
    ASSERT_EQ(sampler.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return sampler.State() == SamplerState::TargetNotAnswering; }));
    // The barriers that must go first after the open went unanswered: the
    // read itself was never sent.
    const size_t atNotAnswering = peer.Requests().size();
    EXPECT_EQ(atNotAnswering, static_cast<size_t>(BARRIER_ATTEMPTS));
    std::this_thread::sleep_for(1500ms);
    // At 100 Hz that would have been 150 requests; one a second instead.
    EXPECT_LE(peer.Requests().size(), atNotAnswering + 2);
    EXPECT_GE(peer.Requests().size(), atNotAnswering + 1);
    answer = true;
    ASSERT_TRUE(WaitUntil([&] { return sampler.State() == SamplerState::Sampling && sampler.Stats(0).samples > 5; }));
    sampler.Stop();
    // The first cycle and at least one retry went unanswered.
    EXPECT_GE(sampler.Stats(0).timeouts, 2u);
}

TEST(SamplerTest, BadChecksumsAreDroppedUnlessAccepted)
{
    auto spoiled = [](const PeerRequest& r) {
        Bytes frame = GoodReply(r);
        frame[frame.size() - 2] ^= 0x01;
        return std::vector<PeerChunk>{{0, frame}};
    };
    for (const bool accept : {false, true}) {
        ScriptedPeer peer(spoiled);
        Connection link;
        ASSERT_EQ(link.Open(peer.Path().c_str(), LineSettings{}), 0);
        SamplerOptions options;
        options.acceptBadChecksum = accept;
        Sampler sampler(link, {{"x", 0x1000, 4, 200}}, options);
        ASSERT_EQ(sampler.Start(), 0);
        ASSERT_TRUE(WaitUntil([&] { return sampler.Stats(0).badChecksums >= 10; }));
        // Dropped, every reply: the state says so, with the count; kept,
        // it is sampling.
        EXPECT_EQ(sampler.State(), accept ? SamplerState::Sampling : SamplerState::BadChecksums);
        EXPECT_EQ(sampler.BadChecksumReplies() >= 10, !accept);
        sampler.Stop();
        const ItemStats s = sampler.Stats(0);
        if (accept) {
            EXPECT_EQ(s.samples, s.badChecksums);
            EXPECT_EQ(sampler.Recent(0, 1).front().bytes, PeerBytes(0x1000, 4));
        } else {
            EXPECT_EQ(s.samples, 0u);
        }
    }
}

TEST(SamplerTest, LostDeviceStopsWithoutReconnectAndGoesOnWithIt)
{
    for (const bool reconnect : {false, true}) {
        char dir[] = "/tmp/tavrin-sampler-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string path = std::string(dir) + "/usb-Tavrin_Target-if00";
        auto first = std::make_unique<ScriptedPeer>(Good);
        ASSERT_EQ(symlink(first->Path().c_str(), path.c_str()), 0);
        Connection link;
        ASSERT_EQ(link.Open(path.c_str(), LineSettings{}), 0);
        SamplerOptions options;
        options.reconnect = reconnect;
        Sampler sampler(link, {{"x", 0x1000, 4, 200}}, options);
        CountingSink sink;
        sampler.AddSink(&sink);
        ASSERT_EQ(sampler.Start(), 0);
        ASSERT_TRUE(WaitUntil([&] { return sampler.Stats(0).samples >= 5; }));
        // Pulled: the by-id link goes with the device. Left behind, it would
        // name a pseudo-terminal number the system hands to the next
        // process that asks for one, and the retries would take that one.
        ASSERT_EQ(unlink(path.c_str()), 0);
        first->HangUp();
        ASSERT_TRUE(WaitUntil([&] { return sampler.State() == SamplerState::Lost; }));
        EXPECT_FALSE(sampler.StateReason().empty());
        if (!reconnect) {
            ASSERT_TRUE(WaitUntil([&] { return sampler.Finished(); }));
        } else {
            const uint64_t before = sampler.Stats(0).samples;
            std::this_thread::sleep_for(600ms);  // the path is gone meanwhile: tries, sleeping between them
            EXPECT_EQ(sampler.State(), SamplerState::Lost);
            ScriptedPeer second(Good);
            ASSERT_EQ(symlink(second.Path().c_str(), path.c_str()), 0);
            ASSERT_TRUE(WaitUntil([&] { return sampler.Stats(0).samples >= before + 5; }));
            EXPECT_EQ(sampler.State(), SamplerState::Sampling);
            sampler.Stop();
            link.Close();
        }
        sampler.Stop();
        std::lock_guard<std::mutex> lock(sink.mutex);
        bool sawLost = false;
        for (const auto& s : sink.states)
            sawLost = sawLost || s.first == SamplerState::Lost;
        EXPECT_TRUE(sawLost);
        unlink(path.c_str());
        rmdir(dir);
    }
}

}  // namespace
