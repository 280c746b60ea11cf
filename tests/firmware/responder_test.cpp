// The target-side responder against the frames the tool sends and reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "protocol/reply_assembler.h"
#include "protocol/watch_text.h"
#include "frames.h"
#include "responder.h"

namespace {

// Checks the target side of the read-memory protocol with byte streams built here. The parser
// tests push each stream through a single parser and compare the sizes and addresses it reports,
// so recovery after damaged frames is checked as well as plain decoding. The reply tests give the
// responder a port whose callbacks look up and record bytes in a Target, compare what was sent
// with the expected frame, and feed it to the tool's ReplyAssembler. Requests come from the tool's
// own builder, apart from the hand-written kWorked.
Bytes Request(uint16_t size, uint32_t address)
{
    uint8_t r[READ_REQUEST_SIZE];
    BuildReadMemoryRequest(size, address, r);
    return Bytes(r, r + READ_REQUEST_SIZE);
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One parser takes the whole stream, so whatever state a damaged frame leaves behind affects the
// requests after it. A nonzero return from the feed marks the byte that completes a request.
std::vector<responder_request> Parse(const Bytes& stream)
{
    responder_parser parser;
    responder_parser_reset(&parser);
    std::vector<responder_request> found;
    for (uint8_t b : stream) {
        responder_request r{};
        if (responder_parser_feed(&parser, b, &r))
            found.push_back(r);
    }
    return found;
}

struct ParseCase {
    const char* name;
    Bytes stream;
    std::vector<std::pair<uint16_t, uint32_t>> expected;  // size, address
};

// Takes the bytes by value, so damaging a frame leaves kWorked itself intact for the other cases.
Bytes WithByte(Bytes b, size_t at, uint8_t value)
{
    b[at] = value;
    return b;
}

// Four magic bytes, the payload length 8 and two reserved bytes, then the payload: command 02 00,
// size 4, address 0x20000010, all little-endian. The checksum is at index 16 and the terminator at
// 17. Length and payload bytes add up to 0x3E, and 0xFF - 0x3E gives 0xC1.
const Bytes kWorked = {0x75, 0x43, 0x50, 0x72, 0x08, 0x00, 0x00, 0x00, 0x02,
                       0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x20, 0xC1, 0x2F};

std::vector<ParseCase> ParseCases()
{
    // Follows most of the damaged frames below: finding it shows that the parser dropped the bad
    // frame and was ready again in time.
    const Bytes next = Request(1, 0x08000000);
    // A longer frame whose payload holds a whole request: it must be skipped
    // by its declared length, not mined for requests.
    Bytes wrapper = {0x01, 0x00};
    wrapper.insert(wrapper.end(), kWorked.begin(), kWorked.end());
    // Two cases need a rejected byte to be looked at again as a possible frame start: the second
    // 0x75 of a doubled magic byte, and the 0x75 that arrives where the terminator should be.
    // Discarding that byte would lose the valid request it begins.
    return {
        {"worked_example", kWorked, {{4, 0x20000010}}},
        {"largest_values", Request(0xFFFF, 0xFFFFFFFF), {{0xFFFF, 0xFFFFFFFF}}},
        {"noise_then_request", Concat({{0x00, 0x2F, 0x43, 0xFF, 0x72}, kWorked}), {{4, 0x20000010}}},
        {"two_back_to_back", Concat({kWorked, next}), {{4, 0x20000010}, {1, 0x08000000}}},
        {"doubled_first_magic_byte_is_found_again", Concat({{0x75}, kWorked}), {{4, 0x20000010}}},
        {"bad_checksum_dropped", Concat({WithByte(kWorked, 16, 0xC2), next}), {{1, 0x08000000}}},
        {"bad_terminator_dropped", Concat({WithByte(kWorked, 17, 0x2E), next}), {{1, 0x08000000}}},
        {"terminator_slot_starting_next_frame", Concat({Bytes(kWorked.begin(), kWorked.end() - 1), next}),
         {{1, 0x08000000}}},
        {"reserved_bytes_count_in_checksum", WithByte(kWorked, 6, 0x01), {}},
        {"reply_command_ignored", Framed({0x02, 0x80, 0x04, 0x00, 0x10, 0x00, 0x00, 0x20}), {}},
        {"other_length_ignored", Concat({Framed({0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x20, 0x00}), next}),
         {{1, 0x08000000}}},
        {"request_inside_longer_frame_skipped", Concat({Framed(wrapper), next}), {{1, 0x08000000}}},
        {"length_zero_dropped", Concat({{0x75, 0x43, 0x50, 0x72, 0x00, 0x00}, next}), {{1, 0x08000000}}},
        {"length_513_dropped", Concat({{0x75, 0x43, 0x50, 0x72, 0x01, 0x02}, next}), {{1, 0x08000000}}},
        {"truncated_then_new_request", Concat({Bytes(kWorked.begin(), kWorked.begin() + 9), next}), {}},
    };
}

class ParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserTest, FindsExactlyTheWellFormedRequests)
{
    const ParseCase& c = GetParam();
    const std::vector<responder_request> found = Parse(c.stream);
    // Must stop the test on a mismatch, since the loop indexes c.expected by the positions of the
    // requests found.
    ASSERT_EQ(found.size(), c.expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].size, c.expected[i].first) << "request " << i;
        EXPECT_EQ(found[i].address, c.expected[i].second) << "request " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ParserTest, ::testing::ValuesIn(ParseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A request cut short swallows the first bytes of the next one as payload;
// the stream must recover by the request after that.
TEST(ParserTest, RecoversAfterTruncatedRequest)
{
    // The cut request declares 8 payload bytes but brings one. The other 7 are taken from the
    // start of the request for 0x100, which loses its magic bytes and can no longer be recognised.
    const Bytes stream = Concat({Bytes(kWorked.begin(), kWorked.begin() + 9), Request(2, 0x100), Request(8, 0x200),
                                 Request(16, 0x300)});
    const std::vector<responder_request> found = Parse(stream);
    ASSERT_FALSE(found.empty());
    // Only the last request is checked, so the test does not fix whether the one for 0x200 is
    // found.
    EXPECT_EQ(found.back().size, 16);
    EXPECT_EQ(found.back().address, 0x300u);
}

// Replies are checked by reading them back with the tool's own assembler.
struct Target {
    Bytes memory;
    uint32_t base = 0x20000000;
    Bytes sent;
    int writes = 0;

    static const uint8_t* Memory(void* ctx, uint32_t address, uint32_t count)
    {
        auto* t = static_cast<Target*>(ctx);
        // The order of the tests keeps the unsigned subtractions from wrapping: the offset is
        // formed only once address >= base, and the remainder only once the offset is within the
        // size. With 16 bytes, offset 16 passes the second test but leaves 0, so a count of 1
        // fails. address + count is never computed, as it could overflow.
        if (address < t->base || address - t->base > t->memory.size() || count > t->memory.size() - (address - t->base))
            return nullptr;
        return t->memory.data() + (address - t->base);
    }
    static void Write(void* ctx, const uint8_t* bytes, uint32_t count)
    {
        auto* t = static_cast<Target*>(ctx);
        t->sent.insert(t->sent.end(), bytes, bytes + count);
        ++t->writes;
    }
    // The port keeps a pointer to this Target, so take it from the object in its final place and
    // keep that object alive while the port is used.
    responder_port Port() { return {&Write, &Memory, this}; }
};

// Neighbouring bytes differ by 37 modulo 256, and the pattern repeats only after 256 bytes (11,
// 48, 85, 122, ...), so a reply starting one byte off does not match.
Target MakeTarget(size_t size)
{
    Target t;
    t.memory.resize(size);
    for (size_t i = 0; i < size; ++i)
        t.memory[i] = static_cast<uint8_t>(i * 37 + 11);
    return t;
}

class ReplyTest : public ::testing::TestWithParam<uint16_t> {};

TEST_P(ReplyTest, ReplyIsTheFrameOfTheRequestedBytes)
{
    const uint16_t size = GetParam();
    // Large enough for the longest case: 3 + 65531 = 65534 bytes.
    Target t = MakeTarget(70000);
    const responder_port port = t.Port();
    const responder_request request{size, t.base + 3};
    ASSERT_EQ(responder_send_reply(&port, &request), 0);

    // The reply command is 0x8002, low byte first, followed by the size and the memory bytes, so
    // the payload is size + 4 bytes long.
    Bytes payload = {0x02, 0x80, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    payload.insert(payload.end(), t.memory.begin() + 3, t.memory.begin() + 3 + size);
    EXPECT_EQ(t.sent, Framed(payload));

    ReplyAssembler a;
    int completed = 0;
    FeedReplyBytes(&a, t.sent.data(), t.sent.size(), [&] { ++completed; });
    if (payload.size() <= MAX_FRAME_PAYLOAD) {
        ASSERT_EQ(completed, 1);
        EXPECT_EQ(a.replyLength, static_cast<int32_t>(payload.size()));
        EXPECT_TRUE(a.replyChecksumOk);
    } else {
        // Longer than one frame may carry: the tool drops it.
        EXPECT_EQ(completed, 0);
    }
}

// With the 4 bytes in front, 507, 508 and 509 give payloads of 511, 512 and 513 bytes, and 65531
// gives 65535, the most a 16-bit length can hold.
INSTANTIATE_TEST_SUITE_P(Sizes, ReplyTest, ::testing::Values(0, 1, 2, 3, 4, 33, 507, 508, 509, 600, 65531));

TEST(ReplyTest, WorkedExampleShowsTheValueBehindTheRequestLine)
{
    Target t;
    t.base = 0x20000010;
    t.memory = {0x2A, 0x00, 0x00, 0x00};
    const responder_port port = t.Port();
    responder_parser parser;
    responder_parser_reset(&parser);
    ASSERT_EQ(responder_service(&parser, &port, kWorked.data(), static_cast<uint32_t>(kWorked.size())), 1);

    struct Text : WatchLog {
        std::string s;
        void Append(uint32_t, const char* text) override { s += text; }
    } log;
    LogRequestLine(log, "counter", 4, 0x20000010);
    ReplyAssembler a;
    // The callback runs while the bytes are being fed, so the request line has to be logged before
    // this call for the text to come out in order.
    FeedReplyBytes(&a, t.sent.data(), t.sent.size(), [&] { ShowReplyText(log, a.replyPayload, a.replyLength); });
    EXPECT_EQ(log.s, "counter(4) = 0x20000010,= 0x0000002A\n");
}

TEST(ReplyTest, UnanswerableRequestsSendNothing)
{
    Target t = MakeTarget(16);
    const responder_port port = t.Port();
    const responder_request cases[] = {
        {4, t.base - 1},        // starts before the memory
        {17, t.base},           // runs past its end
        {1, t.base + 16},       // starts at its end
        {4, 0xFFFFFFFE},        // would wrap around the address space
        {65532, t.base},        // size + 4 does not fit the length field
    };
    for (const responder_request& r : cases) {
        EXPECT_EQ(responder_send_reply(&port, &r), -1) << r.size << " @ " << std::hex << r.address;
    }
    // Checked after all the cases: a responder that sent a header before finding the memory
    // unavailable would leave bytes here.
    EXPECT_TRUE(t.sent.empty());
}

}  // namespace
