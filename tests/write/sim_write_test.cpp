// Write requests in the simulated target on the demo firmware: where they may
// land, what later reads show, and what the firmware's own code then sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "demo_binding.h"
#include "demo_vars.h"
#include "elf/elf_image.h"
#include "elf/symbol_rows.h"
#include "memory_image.h"
#include "protocol/reply_assembler.h"
#include "protocol/write_request.h"
#include "sim_target.h"
#include "sim_writes.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kDemoElf = std::string(TAVRIN_SOURCE_DIR) + "/firmware/demo.elf";

// Holds what a SimTarget is built from. The tests move image and binding into the target, while
// rows and writable stay here for looking up addresses and enabling writes.
struct Demo {
    SymbolRows rows;
    MemoryImage image;
    DemoBinding binding;
    std::vector<responder_region> writable;

    // Uses EXPECT throughout because the fatal ASSERT macros return from the function, which a
    // constructor does not allow. A failed step is reported and the later ones still run.
    Demo()
    {
        ElfLoadResult result;
        EXPECT_EQ(LoadElfSymbols(rows, kDemoElf.c_str(), &result), 0);
        ElfImage elf;
        EXPECT_EQ(OpenElfFile(&elf, kDemoElf.c_str()), 0);
        EXPECT_GT(image.AddLoadSegments(&elf), 0);
        // The regions are taken from the ELF image, so this has to come before the file is closed.
        writable = WritableRegions(&elf);
        CloseElfFile(&elf);
        std::string why;
        EXPECT_EQ(binding.Bind(rows, &why), 0) << why;
    }

    // Takes the first symbol whose name matches exactly. A missing name fails the test without
    // stopping it, and 0 is then used as the address.
    uint32_t Address(const char* name) const
    {
        for (int i = 0; i < rows.Count(); ++i) {
            if (!std::strcmp(rows.Name(i), name))
                return rows.Address(i);
        }
        ADD_FAILURE() << "no symbol " << name;
        return 0;
    }
};

bool Covered(const std::vector<responder_region>& regions, uint32_t address, uint32_t size)
{
    for (const responder_region& r : regions) {
        // A range must fit in one region as a whole, and the 64-bit sums keep an end at 2^32 from
        // wrapping. With a region of 0x100 bytes at 0x20000000, 4 bytes at 0x200000FE end at
        // 0x20000102 and are not covered.
        if (address >= r.start && uint64_t{address} + size <= uint64_t{r.start} + r.size)
            return true;
    }
    return false;
}

// The demo's variables lie in RAM, its constants in flash: the writable
// regions must hold every one of the former and none of the latter.
TEST(SimWrites, WritableRegionsAreTheFirmwaresRam)
{
    const Demo demo;
    ASSERT_FALSE(demo.writable.empty());
    const char* variables[] = {"tick_count", "uptime_seconds", "loop_count", "led_state", "operating_mode",
                               "adc_raw", "sine_index", "sine_value", "temperature_c", "error_flags",
                               "sample_window", "motor", "trace_head", "trace_buffer", "boot_signature"};
    for (const char* name : variables) {
        // Looks for the row rather than the address, because the size is needed as well. The -1
        // for a missing name is stopped by the ASSERT below before it can serve as an index.
        const int row = [&] {
            for (int i = 0; i < demo.rows.Count(); ++i)
                if (!std::strcmp(demo.rows.Name(i), name))
                    return i;
            return -1;
        }();
        ASSERT_GE(row, 0) << name;
        EXPECT_TRUE(Covered(demo.writable, demo.rows.Address(row), demo.rows.Size(row))) << name;
    }
    // One byte is the strict choice here: with the full size, a constant lying only partly in a
    // writable region would also count as not covered.
    for (const char* name : {"sine_table", "firmware_version", "motor_defaults", "main"})
        EXPECT_FALSE(Covered(demo.writable, demo.Address(name), 1)) << name;
}

Bytes Write(uint32_t address, const Bytes& data)
{
    // Starts at the largest request size and is then cut to the length the builder returns, so no
    // unused bytes follow the frame.
    Bytes frame(MAX_WRITE_REQUEST_SIZE);
    frame.resize(static_cast<size_t>(BuildWriteMemoryRequest(address, data.data(), static_cast<int>(data.size()),
                                                             frame.data(), static_cast<int>(frame.size()))));
    return frame;
}

Bytes Read(uint32_t address, uint16_t size)
{
    uint8_t r[READ_REQUEST_SIZE];
    BuildReadMemoryRequest(size, address, r);
    return Bytes(r, r + READ_REQUEST_SIZE);
}

std::vector<Bytes> Exchange(SimTarget& target, const Bytes& request)
{
    std::vector<OutgoingChunk> out;
    target.Receive(request.data(), request.size(), out);
    // The chunks are joined first, so a reply is put together correctly even if it is spread over
    // several of them. No answer at all gives an empty list.
    Bytes stream;
    for (const OutgoingChunk& c : out)
        stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
    ReplyAssembler a;
    std::vector<Bytes> replies;
    FeedReplyBytes(&a, stream.data(), stream.size(),
                   [&] { replies.emplace_back(a.replyPayload, a.replyPayload + a.replyLength); });
    return replies;
}

WriteReply WriteAndCheck(SimTarget& target, uint32_t address, const Bytes& data)
{
    const std::vector<Bytes> replies = Exchange(target, Write(address, data));
    // No case expects NotAWriteReply, so a missing or an extra reply fails the comparison in the
    // caller.
    if (replies.size() != 1)
        return WriteReply::NotAWriteReply;
    return CheckWriteReply(replies[0].data(), static_cast<int>(replies[0].size()),
                           static_cast<uint16_t>(data.size()));
}

Bytes ReadBack(SimTarget& target, uint32_t address, uint16_t size)
{
    const std::vector<Bytes> replies = Exchange(target, Read(address, size));
    // An empty result means that the read failed; callers that index into the bytes or copy into
    // them must check for it first.
    if (replies.size() != 1 || replies[0].size() < 4)
        return {};
    return Bytes(replies[0].begin() + 4, replies[0].end());
}

struct SimWriteCase {
    const char* name;
    const char* symbol;
    int offset;  // from the symbol's address
    Bytes data;
    WriteReply expected;
};

class SimWriteTable : public ::testing::TestWithParam<SimWriteCase> {};

TEST_P(SimWriteTable, LaterReadsShowExactlyTheAllowedWrites)
{
    const SimWriteCase& c = GetParam();
    Demo demo;
    // A negative offset works through unsigned wrap-around: -1 becomes 0xFFFFFFFF, and adding that
    // gives the address one below the symbol.
    const uint32_t address = demo.Address(c.symbol) + static_cast<uint32_t>(c.offset);
    SimTarget target(std::move(demo.image), std::move(demo.binding), FaultOptions{});
    target.EnableWrites(demo.writable);

    // Reads 16 bytes on either side of the data, so a write that spills over is seen. For the
    // 470-byte case that makes 502 bytes.
    const uint16_t span = static_cast<uint16_t>(c.data.size() + 32);
    const Bytes before = ReadBack(target, address - 16, span);
    // Must be fatal, because the copy below writes into a buffer of this length.
    ASSERT_EQ(before.size(), span);
    EXPECT_EQ(WriteAndCheck(target, address, c.data), c.expected);
    Bytes expected = before;
    if (c.expected == WriteReply::Written)
        std::copy(c.data.begin(), c.data.end(), expected.begin() + 16);
    // The target is not advanced between the two reads, so a difference can only come from the
    // write.
    EXPECT_EQ(ReadBack(target, address - 16, span), expected);
}

// The last case relies on operating_mode being where the writable RAM begins. Its first byte falls
// below and its second on the variable, and the request must be refused as a whole, leaving the
// variable unchanged.
INSTANTIATE_TEST_SUITE_P(
    Demo, SimWriteTable,
    ::testing::Values(
        SimWriteCase{"byte_variable", "led_state", 0, {0x5A}, WriteReply::Written},
        SimWriteCase{"word_variable", "boot_signature", 0, {0x78, 0x56, 0x34, 0x12}, WriteReply::Written},
        SimWriteCase{"struct_member", "motor", 4, {0x03}, WriteReply::Written},
        SimWriteCase{"long_run_in_trace_buffer", "trace_buffer", 8, Bytes(470, 0x3C), WriteReply::Written},
        SimWriteCase{"constant_in_flash", "sine_table", 0, {0x01, 0x02}, WriteReply::NotWritable},
        SimWriteCase{"code", "main", 0, {0x00, 0xBF}, WriteReply::NotWritable},
        SimWriteCase{"just_below_ram", "operating_mode", -1, {0x01, 0x02}, WriteReply::NotWritable}),
    [](const auto& info) { return std::string(info.param.name); });

Bytes Le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// A write reaches the firmware's own variable, so its code carries on from
// the written value: the uptime follows a written tick counter.
TEST(SimWrites, TheFirmwareSeesTheWrittenValue)
{
    Demo demo;
    const uint32_t tick = demo.Address("tick_count");
    const uint32_t uptime = demo.Address("uptime_seconds");
    SimTarget target(std::move(demo.image), std::move(demo.binding), FaultOptions{});
    target.EnableWrites(demo.writable);

    // The next tick makes 4322000, which is 4322 s at 1000 ticks per second, so a single step is
    // enough to see the uptime change.
    const uint32_t written = 4321999;  // one tick before 4322 s
    EXPECT_EQ(WriteAndCheck(target, tick, Le32(written)), WriteReply::Written);
    target.Advance(1);
    // Reads the firmware's variable directly, while the uptime below is fetched through a read
    // request, so both views must agree with the write.
    EXPECT_EQ(tick_count, written + 1);
    EXPECT_EQ(ReadBack(target, uptime, 4), Le32(4322));
}

TEST(SimWrites, IgnoredUntilEnabled)
{
    Demo demo;
    const uint32_t address = demo.Address("led_state");
    SimTarget target(std::move(demo.image), std::move(demo.binding), FaultOptions{});
    const Bytes before = ReadBack(target, address, 1);
    // Flipping all bits guarantees a value other than the old one, so a write that went through
    // could not go unnoticed. An empty result means silence, unlike the refusal an enabled target
    // sends.
    EXPECT_TRUE(Exchange(target, Write(address, {static_cast<uint8_t>(before.at(0) ^ 0xFF)})).empty());
    EXPECT_EQ(ReadBack(target, address, 1), before);
}

}  // namespace
