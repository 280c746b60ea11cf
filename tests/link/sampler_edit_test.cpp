// The live watch's edits against tavrin-sim: each edit made while sampling,
// with and without a recording attached. The simulator answers addresses
// outside the image with a fixed pattern (low address byte XOR 0xA5), so
// every sample and every CSV cell can be checked against the bytes that
// must have been read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "link/connection.h"
#include "link/csv_writer.h"
#include "link/sampler.h"

namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> Pattern(uint32_t address, uint32_t size)
{
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<uint8_t>(((address + i) & 0xFF) ^ 0xA5));
    return bytes;
}

class Collector final : public SampleSink {
public:
    void OnCycle(const SampleCycle& c) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        cycles.push_back(c);
    }
    std::mutex mutex;
    std::vector<SampleCycle> cycles;
};

// The items every case starts with.
constexpr uint32_t kA = 0x40000000, kB = 0x40000010, kC = 0x40000020, kMoved = 0x40000044;
const std::vector<WatchItem> kItems = {{"a", kA, 2, 100}, {"b", kB, 4, 100}, {"c", kC, 2, 50}};

struct EditCase {
    const char* name;
    std::function<void(Sampler&)> edit;
    std::vector<uint64_t> touched;  // ids whose sampling the edit changes
};

const std::vector<EditCase> kCases = {
    {"add", [](Sampler& s) { ASSERT_EQ(s.AddItem({"d", 0x40000030, 4, 100}), 4u); }, {4}},
    {"remove", [](Sampler& s) { ASSERT_EQ(s.RemoveItem(2), 0); }, {2}},
    {"reorder", [](Sampler& s) { ASSERT_EQ(s.MoveItem(3, 0), 0); }, {}},
    {"rate", [](Sampler& s) { ASSERT_EQ(s.SetRate(3, 200), 0); }, {3}},
    {"re-resolve", [](Sampler& s) { ASSERT_EQ(s.Retarget(2, kMoved, 4), 0); }, {2}},
};

std::vector<std::string> SplitRow(const std::string& line)
{
    std::vector<std::string> cells(1);
    for (char c : line) {
        if (c == ',')
            cells.emplace_back();
        else if (c != '\r')
            cells.back() += c;
    }
    return cells;
}

class SamplerEditTest : public ::testing::TestWithParam<std::tuple<EditCase, bool>> {};

TEST_P(SamplerEditTest, EditWhileSampling)
{
    const EditCase& c = std::get<0>(GetParam());
    const bool recording = std::get<1>(GetParam());
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    Connection link;
    ASSERT_EQ(link.Open(sim.Port().c_str(), LineSettings{}), 0);
    Sampler sampler(link, kItems);
    Collector seen;
    sampler.AttachSink(&seen);
    std::FILE* csv = std::tmpfile();
    ASSERT_NE(csv, nullptr);
    CsvWriter writer(csv, sampler.Items(), [](size_t, const WatchItem&, const uint8_t* b, size_t n) {
        return RawCellText(b, n, CellFormat::Decimal);
    });
    ASSERT_EQ(writer.WriteHeader(), 0);
    ASSERT_EQ(sampler.Start(), 0);
    std::this_thread::sleep_for(300ms);
    if (recording)
        sampler.AttachSink(&writer);
    std::this_thread::sleep_for(200ms);
    const int64_t editUs = SteadyMicros() - sampler.StartUs();
    c.edit(sampler);
    std::this_thread::sleep_for(400ms);
    sampler.Stop();
    const int64_t stoppedUs = SteadyMicros() - sampler.StartUs();
    sampler.DetachSink(&writer);
    writer.Flush();

    // Every sample is the bytes of the address its item had then, its time
    // is after the one before and not later than the end.
    const std::vector<WatchItem> items = sampler.Items();
    std::lock_guard<std::mutex> lock(seen.mutex);
    ASSERT_GT(seen.cycles.size(), 40u);
    std::vector<std::vector<int64_t>> times(8);
    int64_t previous = -1;
    for (const SampleCycle& cycle : seen.cycles) {
        EXPECT_GT(cycle.timeUs, previous);
        EXPECT_LE(cycle.timeUs, stoppedUs);
        previous = cycle.timeUs;
        for (const SampleCycle::Cell& cell : cycle.cells) {
            ASSERT_TRUE(cell.ok);
            ASSERT_LT(cell.id, times.size());
            times[cell.id].push_back(cell.sample.timeUs);
            uint32_t address = cell.id == 1 ? kA : cell.id == 2 ? kB : cell.id == 3 ? kC : 0x40000030;
            if (std::string(c.name) == "re-resolve" && cell.id == 2 && cell.sample.timeUs > editUs)
                address = kMoved;
            const uint32_t size = cell.id == 2 || cell.id == 4 ? 4 : 2;
            EXPECT_EQ(cell.sample.bytes, Pattern(address, size)) << cell.id << " at " << cell.sample.timeUs;
        }
    }
    // Untouched items keep their slots through the edit: no gap of more
    // than two periods (with room for a loaded machine's scheduler).
    for (uint64_t id = 1; id <= 3; ++id) {
        if (std::find(c.touched.begin(), c.touched.end(), id) != c.touched.end())
            continue;
        const int64_t period = id == 3 ? 20000 : 10000;
        ASSERT_GT(times[id].size(), 10u) << id;
        for (size_t i = 1; i < times[id].size(); ++i)
            EXPECT_LE(times[id][i] - times[id][i - 1], 2 * period + 8000) << "item " << id << " at " << times[id][i];
    }
    // What the edit asked for happened within the time it had.
    const auto after = [&](uint64_t id) {
        return std::count_if(times[id].begin(), times[id].end(), [&](int64_t t) { return t > editUs; });
    };
    const std::string name = c.name;
    if (name == "add") {
        EXPECT_GT(after(4), 20);
    } else if (name == "remove") {
        EXPECT_EQ(after(2), 0);
    } else if (name == "rate") {
        EXPECT_GT(after(3), 50);  // 200 Hz for 0.4 s, where 50 Hz gives 20
    } else if (name == "reorder") {
        EXPECT_EQ(items.front().id, 3u);
    } else if (name == "re-resolve") {
        EXPECT_GT(after(2), 20);
    }

    // The recording has the columns it started with; each cell is the
    // bytes of its item's address at that time, and a removed item's
    // column stays empty from the edit on.
    std::rewind(csv);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, csv)) > 0)
        text.append(buffer, n);
    std::fclose(csv);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a partial last row";
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "time_s,a,b,c");
    if (!recording) {
        EXPECT_EQ(lines.size(), 1u);
        return;
    }
    ASSERT_GT(lines.size(), 30u);
    double previousTime = -1;
    size_t filled = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> cells = SplitRow(lines[i]);
        ASSERT_EQ(cells.size(), 4u) << lines[i];
        const double t = std::stod(cells[0]);
        EXPECT_GT(t, previousTime);
        previousTime = t;
        const bool afterEdit = t * 1e6 > static_cast<double>(editUs);
        const std::vector<uint8_t> a = Pattern(kA, 2), b = Pattern(afterEdit && name == "re-resolve" ? kMoved : kB, 4),
                                   cc = Pattern(kC, 2);
        // A cell is empty when the cycle did not read its item: the cycles
        // of a faster item, or a read dropped by the re-resolve.
        EXPECT_TRUE(cells[1].empty() || cells[1] == RawCellText(a.data(), 2, CellFormat::Decimal)) << lines[i];
        if (name == "remove" && afterEdit)
            EXPECT_EQ(cells[2], "") << lines[i];
        else
            EXPECT_TRUE(cells[2].empty() || cells[2] == RawCellText(b.data(), 4, CellFormat::Decimal)) << lines[i];
        EXPECT_TRUE(cells[3].empty() || cells[3] == RawCellText(cc.data(), 2, CellFormat::Decimal)) << lines[i];
        EXPECT_FALSE(cells[1].empty() && cells[2].empty() && cells[3].empty()) << "a row of nothing: " << lines[i];
        filled += !cells[1].empty();
    }
    EXPECT_GT(filled, lines.size() / 3);
}

INSTANTIATE_TEST_SUITE_P(Edits, SamplerEditTest, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param).name;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name + (std::get<1>(info.param) ? "_recording" : "_sampling");
                         });

// Stop and Start again continue one time base, and Stop never leaves half
// a cycle: every cycle handed on has all the items that were due.
TEST(SamplerTimeBase, RestartsContinueTheTimeAndCyclesAreWhole)
{
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    Connection link;
    ASSERT_EQ(link.Open(sim.Port().c_str(), LineSettings{}), 0);
    // Far apart: two reads a cycle.
    Sampler sampler(link, {{"a", kA, 2, 200}, {"far", 0x40001000, 2, 200}});
    Collector seen;
    sampler.AttachSink(&seen);
    int64_t previousEnd = 0;
    for (int run = 0; run < 6; ++run) {
        ASSERT_EQ(sampler.Start(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + 17 * run));
        sampler.Stop();
        const int64_t end = SteadyMicros() - sampler.StartUs();
        std::lock_guard<std::mutex> lock(seen.mutex);
        ASSERT_FALSE(seen.cycles.empty());
        EXPECT_GT(seen.cycles.back().timeUs, previousEnd) << "run " << run;
        EXPECT_LE(seen.cycles.back().timeUs, end);
        previousEnd = end;
    }
    std::lock_guard<std::mutex> lock(seen.mutex);
    int64_t previous = -1;
    for (const SampleCycle& cycle : seen.cycles) {
        EXPECT_GT(cycle.timeUs, previous);
        previous = cycle.timeUs;
        EXPECT_EQ(cycle.cells.size(), 2u) << "at " << cycle.timeUs;
    }
}

}  // namespace
