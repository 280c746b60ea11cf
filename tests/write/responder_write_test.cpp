// The reference responder's write rules, on the host: what it changes, what
// it refuses, and what it answers, read back through the tool's own reply
// assembler and write-reply check.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/reply_assembler.h"
#include "protocol/write_request.h"
#include "responder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// This bank covers [0x20000000, 0x20000400). Its upper half is one 512-byte region, so a write of
// 504 bytes, the largest size, fits with 8 bytes to spare.
constexpr uint32_t RAM = 0x20000000;
constexpr uint32_t RAM_SIZE = 0x400;
// TOP + TOP_SIZE is 2^32, which is 0 in 32 bits, so an end address in this bank has to be computed
// in 64 bits or avoided by comparing offsets.
constexpr uint32_t TOP = 0xFFFFFF00;  // a second bank ending at the top of the address space
constexpr uint32_t TOP_SIZE = 0x100;

// Memory of a small target: two banks, of which three regions are writable.
// Every store is checked against the regions here, independently of the
// responder's own check.
struct Target {
    Bytes ram = Pattern(RAM_SIZE, 3);
    Bytes top = Pattern(TOP_SIZE, 7);
    // The first two regions leave [RAM + 0x140, RAM + 0x200) between them as memory that exists
    // but may not be written. The last region ends exactly at 2^32.
    std::vector<responder_region> regions = {{RAM + 0x100, 0x40}, {RAM + 0x200, 0x200}, {TOP + 0x80, 0x80}};
    // Send only appends here, so the replies of several Serve calls on one Target add up in order.
    Bytes sent;
    // Counts only the stores that passed the check in Store; a rejected one fails the test
    // instead.
    int stores = 0;

    // An odd step gives 256 different values before the pattern repeats, so data landing a few
    // bytes off shows up in a comparison. With step 3 the bytes run 0x01, 0x04, 0x07, and start
    // over at 0x01 at offset 0x100.
    static Bytes Pattern(uint32_t size, uint8_t step)
    {
        Bytes b(size);
        for (uint32_t i = 0; i < size; ++i)
            b[i] = static_cast<uint8_t>(i * step + 1);
        return b;
    }

    // Returns null unless all count bytes lie in one bank. The offset is checked before it is
    // subtracted from the bank size, which keeps the subtraction from wrapping; address + count is
    // never formed, as it could wrap near the top.
    uint8_t* Locate(uint32_t address, uint32_t count)
    {
        if (address >= RAM && address - RAM < RAM_SIZE && count <= RAM_SIZE - (address - RAM))
            return ram.data() + (address - RAM);
        // No upper bound is needed for the address: from TOP on, a 32-bit offset is at most 0xFF,
        // so TOP_SIZE minus the offset is at least 1.
        if (address >= TOP && count <= TOP_SIZE - (address - TOP))
            return top.data() + (address - TOP);
        return nullptr;
    }

    static const uint8_t* Memory(void* ctx, uint32_t address, uint32_t count)
    {
        return static_cast<Target*>(ctx)->Locate(address, count);
    }
    static void Send(void* ctx, const uint8_t* bytes, uint32_t count)
    {
        auto* t = static_cast<Target*>(ctx);
        t->sent.insert(t->sent.end(), bytes, bytes + count);
    }
    static void Store(void* ctx, uint32_t address, const uint8_t* bytes, uint32_t count)
    {
        auto* t = static_cast<Target*>(ctx);
        bool inside = false;
        // The whole range must fit in a single region. The sums are 64-bit because the last region
        // ends at 0x100000000; in 32 bits its end would be 0 and every store there would look out
        // of bounds.
        for (const responder_region& r : t->regions)
            inside |= address >= r.start && uint64_t{address} + count <= uint64_t{r.start} + r.size;
        uint8_t* at = t->Locate(address, count);
        // The failure is not fatal, so the callback returns before touching memory and the test
        // goes on to its own comparisons.
        if (!inside || !at) {
            ADD_FAILURE() << "store outside the writable regions at 0x" << std::hex << address;
            return;
        }
        ++t->stores;
        for (uint32_t i = 0; i < count; ++i)
            at[i] = bytes[i];
    }

    // The callbacks get this Target back as their context pointer, so it must stay alive and in
    // place while the port is in use.
    responder_port Port() { return {&Send, &Memory, this}; }
    // Points into the regions vector, so a change to the vector calls for a new result. Serve asks
    // for one on each call, which is why a test may clear the regions between two calls.
    responder_writes Writes() { return {regions.data(), static_cast<uint32_t>(regions.size()), &Store, this}; }
};

Bytes Framed(const Bytes& payload)
{
    Bytes out(payload.size() + FRAME_OVERHEAD);
    BuildFrame(payload.data(), static_cast<int>(payload.size()), out.data(), static_cast<int>(out.size()));
    return out;
}

// A write frame with a size field that need not match the bytes carried.
Bytes WriteFrame(uint32_t address, uint16_t sizeField, const Bytes& data)
{
    // Size and address go out low byte first: a size of 4 at RAM + 0x13C gives 03 00 04 00 3C 01
    // 00 20, followed by the data.
    Bytes payload = {0x03, 0x00, static_cast<uint8_t>(sizeField), static_cast<uint8_t>(sizeField >> 8),
                     static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                     static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24)};
    payload.insert(payload.end(), data.begin(), data.end());
    return Framed(payload);
}

// Starts F0 FB E6 D1, unlike the bank pattern at the start of a region, so a write that was
// dropped cannot pass for one that was done.
Bytes Data(size_t count)
{
    Bytes d(count);
    for (size_t i = 0; i < count; ++i)
        d[i] = static_cast<uint8_t>(0xF0 ^ (i * 11));
    return d;
}

// Returns the service call's result, which the tests take as the number of frames answered: 1 for
// a refused write too, 0 for a frame that is ignored.
int Serve(Target& t, const Bytes& stream, bool writesOn = true)
{
    // A new parser for each call means that no half-received frame carries over from an earlier
    // stream.
    responder_parser parser;
    responder_parser_reset(&parser);
    const responder_port port = t.Port();
    if (!writesOn)
        return responder_service(&parser, &port, stream.data(), static_cast<uint32_t>(stream.size()));
    const responder_writes writes = t.Writes();
    return responder_service_writes(&parser, &port, &writes, stream.data(), static_cast<uint32_t>(stream.size()));
}

// The payloads of the frames in stream, as the tool receives them.
std::vector<Bytes> Replies(const Bytes& stream)
{
    ReplyAssembler a;
    std::vector<Bytes> out;
    // The callback runs once per completed reply and copies the payload out, since the same
    // assembler goes on to collect the next one.
    FeedReplyBytes(&a, stream.data(), stream.size(), [&] {
        EXPECT_TRUE(a.replyChecksumOk);
        out.emplace_back(a.replyPayload, a.replyPayload + a.replyLength);
    });
    return out;
}

struct WriteCase {
    const char* name;
    uint32_t address;
    // Kept apart from dataCount so that a case can claim a size it does not carry, such as 0xFFFF
    // with 4 bytes of data.
    uint16_t sizeField;
    size_t dataCount;
    uint8_t status;
    WriteReply seen;  // what the tool makes of the reply
};

class ResponderWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ResponderWrite, ChangesExactlyTheAllowedBytesAndSaysSo)
{
    const WriteCase& c = GetParam();
    Target t;
    const Bytes data = Data(c.dataCount);
    ASSERT_EQ(Serve(t, WriteFrame(c.address, c.sizeField, data)), 1);

    const std::vector<Bytes> replies = Replies(t.sent);
    ASSERT_EQ(replies.size(), 1u);
    // The reply repeats the requested size even when the write is refused: a size field of 505
    // comes back as F9 01, followed by the status.
    EXPECT_EQ(replies[0], (Bytes{0x03, 0x80, static_cast<uint8_t>(c.sizeField),
                                 static_cast<uint8_t>(c.sizeField >> 8), c.status}));
    EXPECT_EQ(CheckWriteReply(replies[0].data(), static_cast<int>(replies[0].size()), c.sizeField), c.seen);

    // Expected memory: the old contents, with the data in place when written.
    Target expected;
    // A second Target starts with the same patterns, so it stands for the untouched memory, and a
    // refused write leaves it as it is.
    if (c.status == RESPONDER_WRITTEN) {
        uint8_t* at = expected.Locate(c.address, static_cast<uint32_t>(data.size()));
        ASSERT_NE(at, nullptr);
        std::copy(data.begin(), data.end(), at);
    }
    // Both banks are compared in full, which also catches a stray change far from the requested
    // address.
    EXPECT_EQ(t.ram, expected.ram);
    EXPECT_EQ(t.top, expected.top);
    // An accepted write must arrive as one store, even at 504 bytes, and a refused one must not
    // reach Store at all.
    EXPECT_EQ(t.stores, c.status == RESPONDER_WRITTEN ? 1 : 0);
}

// The cases sit on both sides of each limit. The first region ends at RAM + 0x140: 4 bytes at
// 0x13C end there and pass, at 0x13D they end at 0x141 and fail. The gap case has both ends in
// writable regions but not its middle. Size 505 with 4 bytes also has a length mismatch, so it
// fixes that the range check wins over malformed. At 0xFFFFFFFE, 4 bytes would end at 2 in 32
// bits, which a wrapping comparison could accept.
INSTANTIATE_TEST_SUITE_P(
    Regions, ResponderWrite,
    ::testing::Values(
        WriteCase{"first_byte_of_a_region", RAM + 0x100, 1, 1, RESPONDER_WRITTEN, WriteReply::Written},
        WriteCase{"ends_at_the_region_end", RAM + 0x13C, 4, 4, RESPONDER_WRITTEN, WriteReply::Written},
        WriteCase{"whole_region", RAM + 0x100, 0x40, 0x40, RESPONDER_WRITTEN, WriteReply::Written},
        WriteCase{"crosses_the_region_end_by_one", RAM + 0x13D, 4, 4, RESPONDER_NOT_WRITABLE,
                  WriteReply::NotWritable},
        WriteCase{"starts_one_before_a_region", RAM + 0xFF, 4, 4, RESPONDER_NOT_WRITABLE, WriteReply::NotWritable},
        WriteCase{"starts_at_the_region_end", RAM + 0x140, 1, 1, RESPONDER_NOT_WRITABLE, WriteReply::NotWritable},
        WriteCase{"spans_a_gap_between_regions", RAM + 0x130, 0x100, 0x100, RESPONDER_NOT_WRITABLE,
                  WriteReply::NotWritable},
        WriteCase{"memory_outside_every_region", RAM, 4, 4, RESPONDER_NOT_WRITABLE, WriteReply::NotWritable},
        WriteCase{"flash", 0x08000000, 4, 4, RESPONDER_NOT_WRITABLE, WriteReply::NotWritable},
        WriteCase{"largest_size", RAM + 0x200, 504, 504, RESPONDER_WRITTEN, WriteReply::Written},
        WriteCase{"largest_size_at_the_region_end", RAM + 0x400 - 504, 504, 504, RESPONDER_WRITTEN,
                  WriteReply::Written},
        WriteCase{"largest_size_one_past_the_end", RAM + 0x400 - 503, 504, 504, RESPONDER_NOT_WRITABLE,
                  WriteReply::NotWritable},
        WriteCase{"size_one_too_large", RAM + 0x200, 505, 4, RESPONDER_SIZE_OUT_OF_RANGE,
                  WriteReply::SizeOutOfRange},
        WriteCase{"largest_size_field", RAM + 0x200, 0xFFFF, 4, RESPONDER_SIZE_OUT_OF_RANGE,
                  WriteReply::SizeOutOfRange},
        WriteCase{"size_zero", RAM + 0x200, 0, 0, RESPONDER_SIZE_OUT_OF_RANGE, WriteReply::SizeOutOfRange},
        WriteCase{"fewer_bytes_than_the_size", RAM + 0x200, 4, 3, RESPONDER_MALFORMED, WriteReply::Malformed},
        WriteCase{"more_bytes_than_the_size", RAM + 0x200, 4, 5, RESPONDER_MALFORMED, WriteReply::Malformed},
        WriteCase{"last_bytes_of_the_address_space", 0xFFFFFFFC, 4, 4, RESPONDER_WRITTEN, WriteReply::Written},
        WriteCase{"would_wrap_past_the_top", 0xFFFFFFFE, 4, 4, RESPONDER_NOT_WRITABLE, WriteReply::NotWritable}),
    [](const auto& info) { return std::string(info.param.name); });

struct ShortCase {
    const char* name;
    Bytes payload;
    uint16_t echoed;
};

class ResponderShortWrite : public ::testing::TestWithParam<ShortCase> {};

// A write frame too short for its header is answered as malformed, with the
// size it carries (0 when it carries none), and changes nothing.
TEST_P(ResponderShortWrite, AnswersMalformed)
{
    const ShortCase& c = GetParam();
    Target t;
    ASSERT_EQ(Serve(t, Framed(c.payload)), 1);
    const std::vector<Bytes> replies = Replies(t.sent);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (Bytes{0x03, 0x80, static_cast<uint8_t>(c.echoed), static_cast<uint8_t>(c.echoed >> 8),
                                 RESPONDER_MALFORMED}));
    EXPECT_EQ(t.stores, 0);
}

// Half a size field counts as none: 03 00 04 echoes 0, while 03 00 04 00 echoes 4. The two cases
// echoing 0 must still say malformed, not size out of range.
INSTANTIATE_TEST_SUITE_P(Payloads, ResponderShortWrite,
                         ::testing::Values(ShortCase{"command_only", {0x03, 0x00}, 0},
                                           ShortCase{"three_bytes", {0x03, 0x00, 0x04}, 0},
                                           ShortCase{"size_no_address", {0x03, 0x00, 0x04, 0x00}, 4},
                                           ShortCase{"half_an_address", {0x03, 0x00, 0x01, 0x00, 0x00, 0x01}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResponderWrites, OffUnlessEnabled)
{
    Target t;
    const Bytes stream = WriteFrame(RAM + 0x100, 4, Data(4));
    EXPECT_EQ(Serve(t, stream, false), 0) << "a firmware serving reads only ignores writes";
    EXPECT_TRUE(t.sent.empty());
    EXPECT_EQ(t.ram, Target().ram);

    // Enabled with no regions: answered, refused.
    t.regions.clear();
    // The same bytes on the same Target now get a reply. The earlier check that nothing was sent
    // makes this the only one in t.sent.
    EXPECT_EQ(Serve(t, stream), 1);
    const std::vector<Bytes> replies = Replies(t.sent);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(CheckWriteReply(replies[0].data(), static_cast<int>(replies[0].size()), 4), WriteReply::NotWritable);
    EXPECT_EQ(t.stores, 0);
}

TEST(ResponderWrites, FramesWithABadChecksumOrTerminatorAreIgnored)
{
    Target t;
    Bytes badSum = WriteFrame(RAM + 0x100, 4, Data(4));
    // Only one bit of the next-to-last byte changes. The address and data stay acceptable, so
    // nothing but the frame check can stop this write.
    badSum[badSum.size() - 2] ^= 1;
    Bytes badEnd = WriteFrame(RAM + 0x100, 4, Data(4));
    badEnd.back() = 0x2E;
    Bytes stream = badSum;
    stream.insert(stream.end(), badEnd.begin(), badEnd.end());
    EXPECT_EQ(Serve(t, stream), 0);
    EXPECT_TRUE(t.sent.empty());
    EXPECT_EQ(t.stores, 0);
}

// Reads and writes interleaved in one stream are answered in order, and a
// read after a write shows the written bytes.
TEST(ResponderWrites, ReadAfterWriteShowsTheNewBytes)
{
    Target t;
    uint8_t read[READ_REQUEST_SIZE];
    BuildReadMemoryRequest(4, RAM + 0x104, read);
    Bytes stream(read, read + READ_REQUEST_SIZE);
    const Bytes write = WriteFrame(RAM + 0x104, 4, {0xDE, 0xAD, 0xBE, 0xEF});
    stream.insert(stream.end(), write.begin(), write.end());
    stream.insert(stream.end(), read, read + READ_REQUEST_SIZE);
    // Saved before Serve, which overwrites these bytes. From the pattern they are 0D 10 13 16.
    const Bytes old(t.ram.begin() + 0x104, t.ram.begin() + 0x108);

    EXPECT_EQ(Serve(t, stream), 3);
    const std::vector<Bytes> replies = Replies(t.sent);
    ASSERT_EQ(replies.size(), 3u);
    // The data of a read reply starts after 4 leading payload bytes.
    EXPECT_EQ(Bytes(replies[0].begin() + 4, replies[0].end()), old);
    EXPECT_EQ(CheckWriteReply(replies[1].data(), static_cast<int>(replies[1].size()), 4), WriteReply::Written);
    EXPECT_EQ(Bytes(replies[2].begin() + 4, replies[2].end()), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
}

// The tool's own request builder must produce what the responder takes.
TEST(ResponderWrites, TakesTheToolsRequest)
{
    Target t;
    const Bytes data = Data(MAX_WRITE_DATA);
    Bytes frame(MAX_WRITE_REQUEST_SIZE);
    // The result must equal the full buffer size, as the whole buffer is then served as the frame.
    ASSERT_EQ(BuildWriteMemoryRequest(RAM + 0x200, data.data(), MAX_WRITE_DATA, frame.data(),
                                      static_cast<int>(frame.size())),
              MAX_WRITE_REQUEST_SIZE);
    EXPECT_EQ(Serve(t, frame), 1);
    EXPECT_EQ(Bytes(t.ram.begin() + 0x200, t.ram.begin() + 0x200 + MAX_WRITE_DATA), data);
}

}  // namespace
