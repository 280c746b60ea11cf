// Each fault shapes a reply so that the tool's assembler and watch texts
// still show exactly the reply, or show it twice for a duplicate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults.h"
#include "frames.h"
#include "protocol/frame.h"
#include "protocol/reply_assembler.h"
#include "protocol/watch_text.h"

namespace {

// Gathers everything shown into one string, in call order. The first argument of Append is
// ignored, so the tests compare text alone.
struct TextLog : WatchLog {
    std::string text;
    void Append(uint32_t, const char* t) override { text += t; }
};

// What the tool shows for the chunks, fed in the pieces they were sent in.
std::string Shown(const std::vector<OutgoingChunk>& chunks)
{
    // One assembler and one log serve all chunks, so a frame cut across several chunks still
    // completes. Both begin empty on each call, and nothing carries over from one shaped reply to
    // the next.
    ReplyAssembler a;
    TextLog log;
    for (const OutgoingChunk& c : chunks)
        FeedReplyBytes(&a, c.bytes.data(), c.bytes.size(), [&] { ShowReplyText(log, a.replyPayload, a.replyLength); });
    return log.text;
}

// One row of the table. name becomes the test's suffix, so it has to be unique and made of
// letters, digits and underscores, as GoogleTest requires. timesShown is 1, or 2 where duplicate
// is set.
struct FaultCase {
    const char* name;
    FaultOptions options;
    int timesShown;
};

// Lets a table row set single options inside an expression: the lambdas capture nothing, so they
// convert to this plain function pointer, and options they leave alone keep their defaults.
FaultOptions With(void (*set)(FaultOptions&))
{
    FaultOptions o;
    set(o);
    return o;
}

class FaultShape : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultShape, ToolShowsTheReplyAsOftenAsItWasSent)
{
    const FaultCase& c = GetParam();
    const Bytes value = {0x2A, 0x00, 0x00, 0x00};
    // Nine bytes, one more than a row of the list holds, so the expected text wraps: eight values,
    // then 0A on its own row.
    const Bytes list = {1, 2, 3, 0x75, 0x43, 0x50, 0x72, 9, 10};  // data may hold the magic
    std::string expected4, expectedList;
    // With timesShown 2 the expected text is the same block twice, for instance ",= 0x0000002A\n,=
    // 0x0000002A\n".
    for (int i = 0; i < c.timesShown; ++i) {
        expected4 += ",= 0x0000002A\n";
        expectedList += ",Value List:\n01 02 03 75 43 50 72 09 \n0A \n";
    }
    // Several seeds, so that random pieces and noise take many shapes.
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        FaultOptions o = c.options;
        o.seed = seed;
        // Both replies go through the same injector, so the second is shaped by one that has
        // already been used. Each seed gets a new injector.
        FaultInjector injector(o);
        EXPECT_EQ(Shown(injector.Shape(TargetReadReplyFrame(value))), expected4) << "seed " << seed;
        EXPECT_EQ(Shown(injector.Shape(TargetReadReplyFrame(list))), expectedList) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultShape,
    ::testing::Values(FaultCase{"none", FaultOptions{}, 1},
                      FaultCase{"split", With([](FaultOptions& o) { o.splitWrites = true; }), 1},
                      FaultCase{"noise", With([](FaultOptions& o) { o.noise = true; }), 1},
                      FaultCase{"bad_terminator", With([](FaultOptions& o) { o.badTerminator = true; }), 1},
                      FaultCase{"other_command", With([](FaultOptions& o) { o.otherCommand = true; }), 1},
                      FaultCase{"oversize", With([](FaultOptions& o) { o.oversize = true; }), 1},
                      FaultCase{"duplicate", With([](FaultOptions& o) { o.duplicate = true; }), 2},
                      FaultCase{"everything", With([](FaultOptions& o) {
                                    o.splitWrites = o.noise = o.badTerminator = o.otherCommand = o.oversize =
                                        o.duplicate = true;
                                }),
                                2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaultFrames, ExtraFramesAreWhatTheirNamesSay)
{
    const Bytes bad = BadTerminatorFrame();
    EXPECT_NE(bad.back(), FRAME_TERMINATOR);
    const Bytes other = OtherCommandFrame();
    // The command is read low byte first from offset 8, and must be one above the command of a
    // read reply.
    EXPECT_EQ(other[8] | other[9] << 8, REPLY_READ_MEMORY + 1);
    EXPECT_EQ(other.back(), FRAME_TERMINATOR);
    const Bytes big = OversizeFrame();
    EXPECT_GT(big[4] | big[5] << 8, MAX_FRAME_PAYLOAD);
    // The frame really carries as many bytes as its length field claims, although that is more
    // than MAX_FRAME_PAYLOAD.
    EXPECT_EQ(big.size(), static_cast<size_t>((big[4] | big[5] << 8) + FRAME_OVERHEAD));
    // No 0x75 after the first byte: the frames cannot take the start of
    // the frame behind them.
    for (const Bytes* f : {&bad, &other, &big}) {
        for (size_t i = 1; i < f->size(); ++i)
            ASSERT_NE((*f)[i], FRAME_MAGIC[0]) << "byte " << i;
    }
}

TEST(FaultTiming, DelayHoldsBackTheFirstPieceOnly)
{
    FaultOptions o;
    o.delayMs = 250;
    o.splitWrites = true;
    FaultInjector injector(o);
    // 100 data bytes make a frame longer than the 64 bytes checked below as the largest piece, so
    // it has to be split.
    const std::vector<OutgoingChunk> chunks = injector.Shape(TargetReadReplyFrame(Bytes(100, 0x11)));
    ASSERT_GT(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].afterMs, 250u);
    size_t total = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_FALSE(chunks[i].bytes.empty());
        EXPECT_LE(chunks[i].bytes.size(), 64u);
        if (i > 0) {
            EXPECT_LE(chunks[i].afterMs, 2u);
        }
        total += chunks[i].bytes.size();
    }
    // The pieces add up to the whole frame, so splitting neither drops nor adds bytes.
    EXPECT_EQ(total, 100u + 4 + FRAME_OVERHEAD);
}

}  // namespace

namespace {

// The checked faults: the frame still completes in the assembler, and fails
// exactly the check it is named after.
TEST(FaultChecks, BadChecksumAndWrongLengthSpoilOnlyTheirOwnField)
{
    const Bytes reply = TargetReadReplyFrame({0x2A, 0x00, 0x00, 0x00});
    for (const bool wrongLength : {false, true}) {
        FaultOptions options;
        // Exactly one of the two faults is on in each pass: the checksum first, then the length.
        options.badChecksum = !wrongLength;
        options.wrongLength = wrongLength;
        FaultInjector faults(options);
        const std::vector<OutgoingChunk> chunks = faults.Shape(reply);
        // Neither fault splits the reply or adds frames, so chunk 0 is the whole of it.
        ASSERT_EQ(chunks.size(), 1u);
        ReplyAssembler a;
        int frames = 0;
        FeedReplyBytes(&a, chunks[0].bytes.data(), chunks[0].bytes.size(), [&] { ++frames; });
        ASSERT_EQ(frames, 1) << wrongLength;
        // wrongLength doubles as the expected value: false in the checksum pass, true in the
        // length pass.
        EXPECT_EQ(a.replyChecksumOk, wrongLength) << "only --bad-checksum spoils the checksum";
        // Four data bytes give a payload length of 8, and the wrong length is one more.
        EXPECT_EQ(a.replyLength, wrongLength ? 9 : 8);
        // Compares just the first 8 payload bytes, which start at offset 8 of the frame. The ninth
        // byte in the wrong-length pass was not in the original payload.
        EXPECT_EQ(Bytes(a.replyPayload, a.replyPayload + 8), Bytes(reply.begin() + 8, reply.begin() + 16));
    }
}

}  // namespace
