/*
 * Checks the runs of coloured text that LogRequestLine and ShowReplyText append to a WatchLog.
 * Each test passes in a RecordingLog, which keeps the runs in order, and compares them with
 * literal text or with the list ValueList builds. Counting supplies the data bytes for the longer
 * replies.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frames.h"
#include "protocol/watch_text.h"

namespace {

using Runs = std::vector<std::pair<uint32_t, std::string>>;

class RecordingLog : public WatchLog {
public:
    // The text is copied into a std::string during the call, so the caller may reuse its buffer
    // for the next run.
    void Append(uint32_t colour, const char* text) override { runs.emplace_back(colour, text); }
    Runs runs;
};

TEST(WatchText, RequestLineIsBlueWithoutLineBreak)
{
    RecordingLog log;
    LogRequestLine(log, "counter", 4, 0x20000010);
    LogRequestLine(log, "big", 70000, 0x00000400);
    EXPECT_EQ(log.runs, (Runs{{LOG_BLUE, "counter(4) = 0x20000010"}, {LOG_BLUE, "big(70000) = 0x00000400"}}));
}

TEST(WatchText, LongNamesAreCutAtTheRunLimit)
{
    RecordingLog log;
    // These 17 characters survive whole and the name alone gives way, so both runs below come to
    // exactly LOG_TEXT_MAX.
    const std::string suffix = "(-1) = 0xFFFFFFFF";
    LogRequestLine(log, std::string(5000, 'n').c_str(), -1, 0xFFFFFFFF);
    // A name that just fits is kept whole.
    LogRequestLine(log, std::string(LOG_TEXT_MAX - suffix.size(), 'm').c_str(), -1, 0xFFFFFFFF);
    ASSERT_EQ(log.runs.size(), 2u);
    EXPECT_EQ(log.runs[0].second, std::string(LOG_TEXT_MAX - suffix.size(), 'n') + suffix);
    EXPECT_EQ(log.runs[1].second, std::string(LOG_TEXT_MAX - suffix.size(), 'm') + suffix);
}

// An empty expected list also stands for a return value of false; the test derives one from the
// other.
struct ReplyCase {
    const char* description;
    std::vector<uint8_t> payload;
    Runs expected;
};

class ShowReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ShowReplyTest, PresentsTheValue)
{
    const ReplyCase& c = GetParam();
    RecordingLog log;
    const bool shown = ShowReplyText(log, c.payload.data(), static_cast<int32_t>(c.payload.size()));
    EXPECT_EQ(log.runs, c.expected) << c.description;
    EXPECT_EQ(shown, !c.expected.empty()) << c.description;
}

Runs ValueList(int count)
{
    Runs runs = {{LOG_RED, ",Value List:\n"}};
    for (int i = 0; i < count; ++i) {
        char hex[8];
        // The mask makes byte 256 print as 00 again, in step with the uint8_t cast in Counting;
        // the 508-byte case depends on it.
        std::snprintf(hex, sizeof hex, "%02X ", i & 0xFF);
        runs.emplace_back(LOG_RED, hex);
        if (i % 8 == 7)
            runs.emplace_back(LOG_BLUE, "\n");
    }
    // Added even after a full line: 8 bytes give a break after 07 and another here, hence the
    // empty line, while 9 bytes give one after 07 and one after 08.
    runs.emplace_back(LOG_BLUE, "\n");
    return runs;
}

std::vector<uint8_t> Counting(int n)
{
    std::vector<uint8_t> d;
    for (int i = 0; i < n; ++i)
        d.push_back(static_cast<uint8_t>(i));
    return d;
}

// The refused command word differs from the accepted 4-byte payload in its second byte alone, so
// nothing else can cause the refusal.
INSTANTIATE_TEST_SUITE_P(
    Replies, ShowReplyTest,
    ::testing::Values(
        ReplyCase{"1 data byte", ReadReplyPayload({0x07}), {{LOG_RED, ",= 0x07\n"}}},
        ReplyCase{"2 data bytes, little-endian", ReadReplyPayload({0x34, 0x12}), {{LOG_RED, ",= 0x1234\n"}}},
        ReplyCase{"4 data bytes, little-endian", {0x02, 0x80, 0x04, 0x00, 0x2A, 0x00, 0x00, 0x00},
                  {{LOG_RED, ",= 0x0000002A\n"}}},
        ReplyCase{"0 data bytes: an empty value list", ReadReplyPayload({}), ValueList(0)},
        ReplyCase{"3 data bytes use the list form", ReadReplyPayload(Counting(3)), ValueList(3)},
        ReplyCase{"8 data bytes: one line, then an empty line", ReadReplyPayload(Counting(8)), ValueList(8)},
        ReplyCase{"9 data bytes: eight, then one, no empty line", ReadReplyPayload(Counting(9)), ValueList(9)},
        ReplyCase{"16 data bytes", ReadReplyPayload(Counting(16)), ValueList(16)},
        ReplyCase{"508 data bytes", ReadReplyPayload(Counting(508)), ValueList(508)},
        ReplyCase{"another command word", {0x02, 0x00, 0x04, 0x00, 0x2A, 0x00, 0x00, 0x00}, {}},
        ReplyCase{"payload shorter than 4 bytes", {0x02, 0x80, 0x00}, {}}));

TEST(WatchText, ValueListLayout)
{
    // Nine bytes read as the log shows them: a line of eight, then one.
    RecordingLog log;
    const auto payload = ReadReplyPayload(Counting(9));
    ShowReplyText(log, payload.data(), static_cast<int32_t>(payload.size()));
    std::string text;
    for (const auto& run : log.runs)
        text += run.second;
    EXPECT_EQ(text, ",Value List:\n00 01 02 03 04 05 06 07 \n08 \n");
}

}  // namespace
