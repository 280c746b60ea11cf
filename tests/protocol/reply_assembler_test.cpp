/*
 * Drives a ReplyAssembler with byte streams and checks which bytes finish a frame and which reply
 * is held afterwards. Small builders make headers, payloads and damaged frames; FeedAll pushes
 * them in byte by byte and records the completions, which the parameterised suites compare with
 * offsets worked out from the frame sizes. The single tests look at the assembler's own fields
 * after a bad terminator, a wrong checksum or a reset. The last test takes one assembler fed a
 * whole random stream as the reference for two others fed the same stream in batches.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "frames.h"
#include "protocol/frame.h"
#include "protocol/reply_assembler.h"

namespace {

// A frame header declaring any length, with no payload behind it.
Bytes Header(int declared)
{
    // The length goes low byte first after the four magic bytes: 513 is 0x0201 and becomes 01 02.
    // The last two bytes are the reserved ones.
    return {0x75, 0x43, 0x50, 0x72, static_cast<uint8_t>(declared), static_cast<uint8_t>(declared >> 8), 0, 0};
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Byte i is first + 7 * i modulo 256, so neighbouring bytes differ and a shifted or lost byte
// shows up in a comparison. Payload(3, 0x10) is 10 17 1E.
Bytes Payload(int n, uint8_t first = 0)
{
    Bytes p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        p[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i * 7);
    return p;
}

// Both vectors grow together: replies[i] is what the assembler held right after the byte at
// completions[i]. A dropped frame leaves no entry in either.
struct Outcome {
    std::vector<size_t> completions;  // stream offsets of the bytes that returned 0
    std::vector<Bytes> replies;       // replyPayload after each completion
};

// The assembler is not reset here, so a call can carry on with a frame that the call before it
// left half received. Offsets count from the start of this stream, not from the first byte the
// assembler ever saw.
Outcome FeedAll(ReplyAssembler& a, const Bytes& stream)
{
    Outcome out;
    for (size_t i = 0; i < stream.size(); ++i) {
        if (FeedReplyByte(&a, stream[i]) == 0) {
            out.completions.push_back(i);
            // Copied at once, because a later frame in the same stream replaces the reply.
            out.replies.emplace_back(a.replyPayload, a.replyPayload + a.replyLength);
        }
    }
    return out;
}

struct StreamCase {
    const char* description;
    Bytes stream;
    std::vector<size_t> completions;
    std::vector<Bytes> replies;
};

class AssemblerStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(AssemblerStreamTest, CompletesExactlyTheWellFormedFrames)
{
    const StreamCase& c = GetParam();
    ReplyAssembler a;
    Outcome out = FeedAll(a, c.stream);
    EXPECT_EQ(out.completions, c.completions) << c.description;
    EXPECT_EQ(out.replies, c.replies) << c.description;
}

const Bytes kReply = {0x02, 0x80, 0x04, 0x00, 0x2A};
// Eight header bytes, the five bytes of kReply, the checksum and the terminator 0x2F, so the frame
// completes at offset 14.
const Bytes kWorked = {0x75, 0x43, 0x50, 0x72, 0x05, 0x00, 0x00, 0x00, 0x02, 0x80, 0x04, 0x00, 0x2A, 0x4A, 0x2F};

// The checksum is the last byte but one, so the frame must hold at least two bytes. It is taken by
// value, which leaves kWorked unchanged for the other cases.
Bytes WithChecksum(Bytes frame, uint8_t checksum)
{
    frame[frame.size() - 2] = checksum;
    return frame;
}

Bytes WithTerminator(Bytes frame, uint8_t terminator)
{
    frame.back() = terminator;
    return frame;
}

// A frame with n payload bytes is n + 10 long and completes at its offset n + 9: 512 bytes end at
// 521. Whatever precedes it is added, as in 6 + 14 after a header dropped at its length field. In
// the bad terminator case 43 50 72 follows the 0x75 on purpose: if that 0x75 started a frame, the
// magic would be complete, the next frame's 75 43 would be read as its length, and Payload(2)
// would be lost instead of ending at 15 + 13 + 3 + 11 = 42.
INSTANTIATE_TEST_SUITE_P(
    Streams, AssemblerStreamTest,
    ::testing::Values(
        StreamCase{"the worked 15-byte frame", kWorked, {14}, {kReply}},
        StreamCase{"any checksum is accepted", WithChecksum(kWorked, 0x00), {14}, {kReply}},
        StreamCase{"reserved bytes AA BB are skipped", Framed(kReply, 0xAA, 0xBB), {14}, {kReply}},
        StreamCase{"declared length 512 is accepted", Framed(Payload(512)), {521}, {Payload(512)}},
        StreamCase{"length 0 is dropped, the next bytes are scanned for 0x75",
                   Join({Header(0), kWorked}), {8 + 14}, {kReply}},
        StreamCase{"length 513 is dropped, the next bytes are scanned for 0x75",
                   Join({Bytes{0x75, 0x43, 0x50, 0x72, 0x01, 0x02}, kWorked}), {6 + 14}, {kReply}},
        StreamCase{"a stray 75 right before a frame keeps the frame", Join({Bytes{0x75}, kWorked}), {15}, {kReply}},
        StreamCase{"75 43 then the frame: the 75 that breaks the magic starts it",
                   Join({Bytes{0x75, 0x43}, kWorked}), {16}, {kReply}},
        StreamCase{"75 43 50 then the frame", Join({Bytes{0x75, 0x43, 0x50}, kWorked}), {17}, {kReply}},
        StreamCase{"a broken magic whose breaking byte is not 75 starts nothing",
                   Join({Bytes{0x75, 0x43, 0x50, 0x00, 0x43, 0x50, 0x72}, kWorked}), {7 + 14}, {kReply}},
        StreamCase{"a bad terminator 0x75 starts nothing and keeps the previous reply",
                   Join({kWorked, WithTerminator(Framed(Payload(3, 0x10)), 0x75), Bytes{0x43, 0x50, 0x72}, Framed(Payload(2))}),
                   {14, 15 + 13 + 3 + 11}, {kReply, Payload(2)}},
        StreamCase{"noise before a frame is ignored", Join({Bytes{0x00, 0x2F, 0x43, 0xFF, 0x75, 0x00}, kWorked}),
                   {6 + 14}, {kReply}},
        StreamCase{"two frames back to back", Join({kWorked, Framed(Payload(9))}), {14, 15 + 18}, {kReply, Payload(9)}},
        StreamCase{"the payload may hold the magic and the terminator",
                   Framed({0x02, 0x80, 0x00, 0x00, 0x75, 0x43, 0x50, 0x72, 0x2F}), {18},
                   {{0x02, 0x80, 0x00, 0x00, 0x75, 0x43, 0x50, 0x72, 0x2F}}}));

// Declared payload lengths on both sides of each end of what a frame may
// carry: 1 to MAX_FRAME_PAYLOAD bytes are taken whole; 0 and anything longer
// are dropped at the length field, and the frame after them still counts.
class AssemblerLengthTest : public ::testing::TestWithParam<int> {};

TEST_P(AssemblerLengthTest, TakesLengthsFromOneToTheMaximumAndDropsTheRest)
{
    const int n = GetParam();
    ReplyAssembler a;
    if (n >= 1 && n <= MAX_FRAME_PAYLOAD) {
        const Bytes frame = Framed(Payload(n, 0x31));
        // The worked frame behind it proves that the assembler stopped at the right byte. With n =
        // 1 the frame is 11 bytes, so the completions are 10 and 25.
        const Outcome out = FeedAll(a, Join({frame, kWorked}));
        EXPECT_EQ(out.completions, (std::vector<size_t>{frame.size() - 1, frame.size() + kWorked.size() - 1}));
        EXPECT_EQ(out.replies, (std::vector<Bytes>{Payload(n, 0x31), kReply}));
    } else {
        const Bytes header = Header(n);
        // If the declared length were believed, the worked frame would be swallowed as payload.
        // Dropped, it leaves one completion at 8 + 15 - 1 = 22.
        const Outcome out = FeedAll(a, Join({header, kWorked}));
        EXPECT_EQ(out.completions, (std::vector<size_t>{header.size() + kWorked.size() - 1}));
        EXPECT_EQ(out.replies, (std::vector<Bytes>{kReply}));
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, AssemblerLengthTest,
                         ::testing::Values(0, 1, 2, MAX_FRAME_PAYLOAD - 1, MAX_FRAME_PAYLOAD, MAX_FRAME_PAYLOAD + 1,
                                           MAX_FRAME_PAYLOAD + 2, 0xFFFF));

TEST(ReplyAssembler, BadTerminatorLeavesThePreviousReplyIntact)
{
    ReplyAssembler a;
    FeedAll(a, kWorked);
    // Seven bytes with other values than the five of kReply, so a refused frame that leaked into
    // the reply would show in its length or its contents.
    FeedAll(a, WithTerminator(Framed(Payload(7, 0x40)), 0x75));
    EXPECT_EQ(a.state, RX_IDLE);
    EXPECT_EQ(a.replyLength, 5);
    EXPECT_EQ(Bytes(a.replyPayload, a.replyPayload + 5), kReply);
}

TEST(ReplyAssembler, ChecksumIsReportedButNeverRefuses)
{
    ReplyAssembler a;
    // The flag goes false, true, false over three accepted frames, so it has to be set anew for
    // each one.
    FeedAll(a, Framed(kReply, 0xAA, 0xBB));
    EXPECT_FALSE(a.replyChecksumOk) << "the reserved bytes were changed after the checksum was computed";
    FeedAll(a, kWorked);
    EXPECT_TRUE(a.replyChecksumOk);
    EXPECT_EQ(FeedAll(a, WithChecksum(kWorked, 0x12)).completions.size(), 1u);
    EXPECT_FALSE(a.replyChecksumOk);
}

TEST(ReplyAssembler, ResetAbandonsAHalfReceivedFrame)
{
    ReplyAssembler a;
    // Ten bytes are the header and two payload bytes. The remaining five hold no 0x75, so they can
    // complete something only if the reset failed to forget the first part.
    FeedAll(a, Bytes(kWorked.begin(), kWorked.begin() + 10));
    ResetReplyAssembler(&a);
    EXPECT_EQ(FeedAll(a, Bytes(kWorked.begin() + 10, kWorked.end())).completions.size(), 0u);
    EXPECT_EQ(FeedAll(a, kWorked).completions.size(), 1u);
}

// Property: feeding a stream in any batch split is the same as feeding it
// whole, since the assembler keeps its state between batches.
TEST(ReplyAssembler, BatchSplitsDoNotChangeTheOutcome)
{
    // The seed is fixed, so running the same build again draws the same streams and a failing
    // round can be repeated.
    std::mt19937 rng(20261222);
    for (int round = 0; round < 200; ++round) {
        Bytes stream;
        const int pieces = 1 + static_cast<int>(rng() % 12);
        for (int p = 0; p < pieces; ++p) {
            switch (rng() % 4) {
            case 0: {  // noise
                const int n = static_cast<int>(rng() % 20);
                for (int i = 0; i < n; ++i)
                    stream.push_back(static_cast<uint8_t>(rng()));
                break;
            }
            case 1: {  // a broken frame
                Bytes f = Framed(Payload(1 + static_cast<int>(rng() % 40), static_cast<uint8_t>(rng())));
                // The new size is 0 to size - 1, so at least the terminator is missing. The pieces
                // that follow may then be taken as the rest of this frame, which is why the
                // expected outcome comes from an assembler and not from the list of pieces.
                f.resize(rng() % f.size());
                stream.insert(stream.end(), f.begin(), f.end());
                break;
            }
            default: {
                Bytes f = Framed(Payload(1 + static_cast<int>(rng() % 512), static_cast<uint8_t>(rng())));
                stream.insert(stream.end(), f.begin(), f.end());
            }
            }
        }

        ReplyAssembler whole;
        const Outcome expected = FeedAll(whole, stream);

        ReplyAssembler split;
        Outcome got;
        size_t at = 0;
        while (at < stream.size()) {
            const size_t batch = std::min<size_t>(stream.size() - at, 1 + rng() % 1024);
            Outcome part = FeedAll(split, Bytes(stream.begin() + static_cast<long>(at),
                                                stream.begin() + static_cast<long>(at + batch)));
            // FeedAll counts from the start of the batch; adding at turns that into an offset in
            // the whole stream.
            for (size_t c : part.completions)
                got.completions.push_back(c + at);
            got.replies.insert(got.replies.end(), part.replies.begin(), part.replies.end());
            at += batch;
        }
        ASSERT_EQ(got.completions, expected.completions) << "round " << round;
        ASSERT_EQ(got.replies, expected.replies) << "round " << round;

        // The batch entry point, on its own random splits, agrees too.
        ReplyAssembler batched;
        std::vector<Bytes> batchReplies;
        for (at = 0; at < stream.size();) {
            const size_t batch = std::min<size_t>(stream.size() - at, 1 + rng() % 1024);
            // A batch of up to 1024 bytes can finish several frames, so the callback copies each
            // reply as it completes.
            FeedReplyBytes(&batched, stream.data() + at, batch, [&] {
                batchReplies.emplace_back(batched.replyPayload, batched.replyPayload + batched.replyLength);
            });
            at += batch;
        }
        ASSERT_EQ(batchReplies, expected.replies) << "round " << round;
        // A stream may end inside a frame, which no reply would reveal; the state must match there
        // too.
        ASSERT_EQ(batched.state, whole.state) << "round " << round;
    }
}

}  // namespace
