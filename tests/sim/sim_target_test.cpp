// The simulated target's request handling, without a line.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/frame.h"
#include "protocol/reply_assembler.h"
#include "sim_target.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A whole read-memory request as the tool's own builder frames it, so the target is fed what the
// tool puts on the line.
Bytes Request(uint16_t size, uint32_t address)
{
    uint8_t r[READ_REQUEST_SIZE];
    BuildReadMemoryRequest(size, address, r);
    return Bytes(r, r + READ_REQUEST_SIZE);
}

MemoryImage SmallImage()
{
    MemoryImage m;
    const uint8_t data[] = {0x2A, 0x00, 0x00, 0x00, 0x34, 0x12};
    // Low byte first, these are 42 in four bytes at 0x20000010 and 0x1234 in two bytes at
    // 0x20000014, the two addresses the tests below read.
    m.AddSegment(0x20000010, data, sizeof data, 64);
    return m;
}

// Joins the chunks in order, so the checks don't depend on how a reply was divided for sending.
Bytes Sent(const std::vector<OutgoingChunk>& chunks)
{
    Bytes out;
    for (const OutgoingChunk& c : chunks)
        out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    return out;
}

// The replies the tool would complete, as (length, payload) pairs.
std::vector<Bytes> Replies(const Bytes& stream)
{
    ReplyAssembler a;
    std::vector<Bytes> replies;
    // One assembler takes the whole stream, so each payload is copied out in the callback, while
    // it is the current one.
    FeedReplyBytes(&a, stream.data(), stream.size(),
                   [&] { replies.emplace_back(a.replyPayload, a.replyPayload + a.replyLength); });
    return replies;
}

TEST(SimTarget, AnswersFromTheImageAndIgnoresEverythingElse)
{
    SimTarget target(SmallImage(), DemoBinding{}, FaultOptions{});
    Bytes input = {0x00, 0x75, 0x13};            // noise
    const Bytes value = Request(4, 0x20000010);  // the worked example's address
    input.insert(input.end(), value.begin(), value.end());
    Bytes broken = Request(2, 0x20000014);
    broken[16] ^= 1;  // bad checksum: ignored
    input.insert(input.end(), broken.begin(), broken.end());
    // Outside the segment the reply holds the low address byte XOR 0xA5, here 0xA5 and 0xA4.
    const Bytes unmapped = Request(2, 0x30000000);
    input.insert(input.end(), unmapped.begin(), unmapped.end());

    std::vector<OutgoingChunk> out;
    target.Receive(input.data(), input.size(), out);
    const std::vector<Bytes> replies = Replies(Sent(out));
    ASSERT_EQ(replies.size(), 2u);
    // The command word 0x8002 and the data length 4 come first, both low byte first, then the
    // value 42.
    EXPECT_EQ(replies[0], (Bytes{0x02, 0x80, 0x04, 0x00, 0x2A, 0x00, 0x00, 0x00}));
    EXPECT_EQ(replies[1], (Bytes{0x02, 0x80, 0x02, 0x00, 0x00 ^ 0xA5, 0x01 ^ 0xA5}));
    EXPECT_EQ(target.RequestsServed(), 2u);
}

TEST(SimTarget, RequestSplitAtEveryOffsetIsAnsweredOnce)
{
    const Bytes request = Request(2, 0x20000014);
    // Both ends are included, so an empty first or second piece is tried too; out collects both
    // calls, so a second reply would be counted.
    for (size_t cut = 0; cut <= request.size(); ++cut) {
        SimTarget target(SmallImage(), DemoBinding{}, FaultOptions{});
        std::vector<OutgoingChunk> out;
        target.Receive(request.data(), cut, out);
        target.Receive(request.data() + cut, request.size() - cut, out);
        const std::vector<Bytes> replies = Replies(Sent(out));
        ASSERT_EQ(replies.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(replies[0], (Bytes{0x02, 0x80, 0x02, 0x00, 0x34, 0x12}));
    }
}

// More than 508 bytes do not fit a frame the tool accepts; the target still
// sends them all in one frame that declares their length, and the tool drops it.
TEST(SimTarget, OversizeReadDeclaresItsFullLength)
{
    SimTarget target(SmallImage(), DemoBinding{}, FaultOptions{});
    const Bytes request = Request(600, 0x20000010);
    std::vector<OutgoingChunk> out;
    target.Receive(request.data(), request.size(), out);
    const Bytes sent = Sent(out);
    ASSERT_EQ(sent.size(), 604u + FRAME_OVERHEAD);
    // The payload is 4 leading bytes plus 600 of data; 604 is 0x025C, sent as 5C 02.
    EXPECT_EQ(sent[4] | sent[5] << 8, 604);
    EXPECT_TRUE(Replies(sent).empty());
}

}  // namespace
