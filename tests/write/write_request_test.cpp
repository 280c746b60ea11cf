// The write-memory request as the tool builds it, and the check of the
// target's answer, read through the tool's own reply assembler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/reply_assembler.h"
#include "protocol/write_request.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Build(uint32_t address, const Bytes& data)
{
    Bytes out(MAX_WRITE_REQUEST_SIZE + 8);
    const int n = BuildWriteMemoryRequest(address, data.data(), static_cast<int>(data.size()), out.data(),
                                          static_cast<int>(out.size()));
    // An empty result stands for a refused request. A frame is not empty, so comparing it with
    // expected bytes then fails.
    if (n < 0)
        return {};
    out.resize(static_cast<size_t>(n));
    return out;
}

// Checksum written out by hand: ~(sum of bytes 4 .. 7+N).
TEST(WriteRequest, WorkedExampleByteForByte)
{
    // 2 bytes 0x34 0x12 at 0x20000010: length 10, payload 03 00 02 00 10 00 00 20 34 12.
    // Sum of bytes 4..17: 0x0A+0x03+0x02+0x10+0x20+0x34+0x12 = 0x85; complement 0x7A.
    const Bytes expected = {0x75, 0x43, 0x50, 0x72, 0x0A, 0x00, 0x00, 0x00, 0x03, 0x00,
                            0x02, 0x00, 0x10, 0x00, 0x00, 0x20, 0x34, 0x12, 0x7A, 0x2F};
    // The 20 bytes are 4 of magic, 4 of length, 10 of payload, the checksum and the closing 0x2F.
    // Length, size and address are little-endian; the data bytes follow in the order given.
    EXPECT_EQ(Build(0x20000010, {0x34, 0x12}), expected);
}

// The reply to that request; its checksum happens to be 0x75, the first
// magic byte, which the assembler must take as the checksum it is.
TEST(WriteRequest, WorkedReplyIsAssembledAndRead)
{
    const Bytes reply = {0x75, 0x43, 0x50, 0x72, 0x05, 0x00, 0x00, 0x00, 0x03, 0x80, 0x02, 0x00, 0x00, 0x75, 0x2F};
    ReplyAssembler a;
    int completed = 0;
    FeedReplyBytes(&a, reply.data(), reply.size(), [&] {
        ++completed;
        EXPECT_EQ(CheckWriteReply(a.replyPayload, a.replyLength, 2), WriteReply::Written);
    });
    // The reply is checked inside the callback, so without this count a frame that did not
    // complete would skip that check unnoticed.
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(a.replyChecksumOk);
}

struct SizeCase {
    const char* name;
    int count;
    int outSize;
    int expected;  // frame length or -1
};

class WriteRequestSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WriteRequestSize, FramesOnlyWhatFitsOnePayload)
{
    const SizeCase& c = GetParam();
    const Bytes data(600, 0x5A);
    // The 16 spare bytes keep out[c.expected] inside the vector even when the frame fills outSize
    // exactly, as 522 of 522 does, and their 0xEE shows an overrun.
    Bytes out(static_cast<size_t>(c.outSize) + 16, 0xEE);
    // With a count above 1 this address runs past the end of the 32-bit range. The builder is
    // expected to frame it all the same, so its refusals here depend on count and room alone.
    EXPECT_EQ(BuildWriteMemoryRequest(0xFFFFFFFF, data.data(), c.count, out.data(), c.outSize), c.expected);
    if (c.expected < 0)
        return;
    // Bytes 4 and 5 are the low half of the length, enough for these sizes: 504 data bytes plus 8
    // for command, size and address make 512, stored as 00 02.
    EXPECT_EQ(out[4] | out[5] << 8, c.count + 8) << "declared payload length";
    EXPECT_EQ(out[10] | out[11] << 8, c.count) << "size field";
    EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 16), Bytes(4, 0xFF)) << "address sent whole";
    EXPECT_EQ(out[static_cast<size_t>(c.expected)], 0xEE) << "nothing written past the frame";
    // The tool's own assembler must take the frame whole.
    ReplyAssembler a;
    int completed = 0;
    FeedReplyBytes(&a, out.data(), static_cast<size_t>(c.expected), [&] { ++completed; });
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(a.replyChecksumOk);
}

// A frame takes count + 18 bytes: 1 gives 19 and 504 gives 522. 505 is refused although its 523
// bytes would fit in 600, because the payload would grow to 513. With 4 bytes, a room of 22 is
// just enough and 21 is not.
INSTANTIATE_TEST_SUITE_P(Sizes, WriteRequestSize,
                         ::testing::Values(SizeCase{"zero", 0, 600, -1}, SizeCase{"one", 1, 19, 19},
                                           SizeCase{"largest", 504, 522, 522}, SizeCase{"one_too_many", 505, 600, -1},
                                           SizeCase{"negative", -1, 600, -1},
                                           SizeCase{"buffer_one_short", 4, 21, -1},
                                           SizeCase{"buffer_exact", 4, 22, 22}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReplyCase {
    const char* name;
    Bytes payload;
    // The size the request asked for, which the reply must repeat in its bytes 2 and 3, low byte
    // first.
    uint16_t size;
    WriteReply expected;
};

class WriteReplyCheck : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(WriteReplyCheck, ClassifiesTheCompletedFrame)
{
    const ReplyCase& c = GetParam();
    // Copied into a buffer of exactly its length so that a read past the end
    // is caught by the sanitizers.
    std::vector<uint8_t> exact(c.payload);
    EXPECT_EQ(CheckWriteReply(exact.data(), static_cast<int>(exact.size()), c.size), c.expected);
}

// The command is judged before the length: a lone 03 is NotAWriteReply and not WrongLength, while
// 03 80 with a byte missing or to spare is WrongLength. Both size bytes count, since 04 01 is 260
// and not 4. Status 4 is one past the known codes 0 to 3.
INSTANTIATE_TEST_SUITE_P(
    Replies, WriteReplyCheck,
    ::testing::Values(ReplyCase{"written", {0x03, 0x80, 0x04, 0x00, 0x00}, 4, WriteReply::Written},
                      ReplyCase{"not_writable", {0x03, 0x80, 0x04, 0x00, 0x01}, 4, WriteReply::NotWritable},
                      ReplyCase{"size_out_of_range", {0x03, 0x80, 0xF9, 0x01, 0x02}, 505, WriteReply::SizeOutOfRange},
                      ReplyCase{"malformed", {0x03, 0x80, 0x04, 0x00, 0x03}, 4, WriteReply::Malformed},
                      ReplyCase{"unknown_status", {0x03, 0x80, 0x04, 0x00, 0x04}, 4, WriteReply::UnknownStatus},
                      ReplyCase{"read_reply", {0x02, 0x80, 0x04, 0x00, 0x00}, 4, WriteReply::NotAWriteReply},
                      ReplyCase{"request_echoed", {0x03, 0x00, 0x04, 0x00, 0x00}, 4, WriteReply::NotAWriteReply},
                      ReplyCase{"one_byte", {0x03}, 4, WriteReply::NotAWriteReply},
                      ReplyCase{"short", {0x03, 0x80, 0x04, 0x00}, 4, WriteReply::WrongLength},
                      ReplyCase{"long", {0x03, 0x80, 0x04, 0x00, 0x00, 0x00}, 4, WriteReply::WrongLength},
                      ReplyCase{"other_size_low_byte", {0x03, 0x80, 0x05, 0x00, 0x00}, 4, WriteReply::SizeMismatch},
                      ReplyCase{"other_size_high_byte", {0x03, 0x80, 0x04, 0x01, 0x00}, 4, WriteReply::SizeMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

struct RawCase {
    const char* name;
    const char* text;
    int size;
    Bytes expected;  // empty: refused
};

class RawValue : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawValue, TakesExactlyTwoDigitsPerByteInMemoryOrder)
{
    const RawCase& c = GetParam();
    Bytes out(static_cast<size_t>(c.size) + 1, 0xEE);
    const char* error = nullptr;
    const int result = ParseRawWriteValue(c.text, c.size, out.data(), &error);
    if (c.expected.empty()) {
        EXPECT_EQ(result, -1);
        // This has to end the test on failure, because the next line builds a std::string from
        // error, which is undefined for a null pointer.
        ASSERT_NE(error, nullptr);
        EXPECT_NE(std::string(error), "");
        EXPECT_EQ(out, Bytes(out.size(), 0xEE)) << "nothing stored from a refused text";
        return;
    }
    ASSERT_EQ(result, 0) << error;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.size), c.expected);
    EXPECT_EQ(out.back(), 0xEE) << "nothing stored past size";
}

// Digits are stored as written, so 3412 becomes 34 12 whatever the target's byte order. For size
// 1, both -1 and zz have the right length and fail on their characters, while 0x12 is already too
// long.
INSTANTIATE_TEST_SUITE_P(
    Texts, RawValue,
    ::testing::Values(RawCase{"one_byte", "7f", 1, {0x7F}}, RawCase{"memory_order", "3412", 2, {0x34, 0x12}},
                      RawCase{"mixed_case", "aBcD0e", 3, {0xAB, 0xCD, 0x0E}},
                      RawCase{"one_digit_short", "341", 2, {}}, RawCase{"one_digit_long", "34120", 2, {}},
                      RawCase{"empty", "", 1, {}}, RawCase{"prefix_not_taken", "0x12", 1, {}},
                      RawCase{"not_hex", "zz", 1, {}}, RawCase{"separator", "12 34", 2, {}},
                      RawCase{"sign", "-1", 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
