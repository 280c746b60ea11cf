// GDB packets as servers send them, written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdb/gdb_packet.h"

namespace {

// Checks the GDB packet encoder, the stream reader and the small hex, error and feature parsers
// against packets written out by hand. Read feeds a stream to one GdbPacketReader, whole when
// piece is 0 or else in pieces of that many bytes, and collects the events in order. The reader
// carries its state from piece to piece, so the same stream must give the same events however it
// is cut.
std::vector<std::pair<GdbEvent, std::string>> Read(const std::string& stream, size_t piece = 0,
                                                   size_t limit = 65536)
{
    GdbPacketReader reader(limit);
    std::vector<std::pair<GdbEvent, std::string>> events;
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    if (piece == 0)
        piece = stream.size();
    for (size_t start = 0; start < stream.size(); start += piece) {
        const size_t count = std::min(piece, stream.size() - start);
        // Counts within the current piece, so it starts at 0 for each one; Next moves it past the
        // bytes it has used.
        size_t offset = 0;
        // Data is copied as each event arrives, before the next call can change it. Events other
        // than Packet and BadChecksum are recorded with empty text.
        for (GdbEvent e; (e = reader.Next(bytes + start, count, &offset)) != GdbEvent::None;)
            events.push_back({e, e == GdbEvent::Packet || e == GdbEvent::BadChecksum ? reader.Data() : ""});
    }
    return events;
}

using E = GdbEvent;

// The checksum is the byte sum modulo 256: "m20000000,4" adds up to 0x24F, hence 4f. An escaped
// byte is sent as '}' and then the byte XOR 0x20, so '$' (0x24) becomes 0x04 and '}' (0x7D)
// becomes ']' (0x5D).
TEST(GdbPacket, EncodedAsGdbWritesThem)
{
    EXPECT_EQ(EncodeGdbPacket("m20000000,4"), "$m20000000,4#4f");
    EXPECT_EQ(EncodeGdbPacket("qSupported"), "$qSupported#37");
    EXPECT_EQ(EncodeGdbPacket(""), "$#00");
    // '$', '#', '}' and '*' in the data go escaped; the checksum counts the
    // bytes as sent.
    EXPECT_EQ(EncodeGdbPacket(std::string("X0,4:") + "$#}*"), "$X0,4:}\x04}\x03}]}\x0a#84");
}

TEST(GdbPacket, StreamsAsServersSendThem)
{
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::pair<GdbEvent, std::string>> events;
    };
    // A run-length count is its character minus 29: a space (32) means 3 more and '~' (126) means
    // 97 more, while 0x10 lies below 29 and is refused. A bare '$' inside a packet starts a new
    // one, since in data it would be escaped.
    const Case cases[] = {
        {"ack then reply", "+$OK#9a", {{E::Ack, ""}, {E::Packet, "OK"}}},
        {"nack", "-", {{E::Nack, ""}}},
        {"memory reply", "$2a000000#b3", {{E::Packet, "2a000000"}}},
        {"run-length: 0* is four zeros", "$0* #7a", {{E::Packet, "0000"}}},
        {"run-length of 97 more", "$0*~#d8", {{E::Packet, std::string(98, '0')}}},
        {"escaped bytes", "$}\x03}\x04#01", {{E::Packet, "#$"}}},
        {"bad checksum", "$OK#00", {{E::BadChecksum, "OK"}}},
        {"checksum not hex", "$OK#9z", {{E::BadChecksum, "OK"}}},
        {"noise between packets", "xx\r\n$OK#9a", {{E::Packet, "OK"}}},
        {"interrupt", "\x03", {{E::Interrupt, ""}}},
        {"a packet cut short by the next", "$2a00$OK#9a", {{E::Packet, "OK"}}},
        {"run-length with nothing before it", "$* #4a", {{E::BadEncoding, ""}}},
        {"run-length count too small", "$0*\x10#6a", {{E::BadEncoding, ""}}},
        {"error reply", "$E01#a6", {{E::Packet, "E01"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.stream), c.events) << c.name;
        // Cuts the stream inside escapes, run counts and checksums as well, which a single call
        // never does.
        EXPECT_EQ(Read(c.stream, 1), c.events) << c.name << ", a byte at a time";
    }
}

TEST(GdbPacket, PacketsOverTheLimitAreDroppedWhole)
{
    // The checksum 00 is wrong too, yet Oversize is the only event: a packet past the limit gets
    // no second report.
    EXPECT_EQ(Read("$" + std::string(20, 'a') + "#00", 0, 16), (std::vector<std::pair<GdbEvent, std::string>>{
                                                                     {E::Oversize, ""}}));
    // Run-length expansion counts: 1 + 97 bytes from a 4-byte packet.
    EXPECT_EQ(Read("$0*~#d8", 0, 64), (std::vector<std::pair<GdbEvent, std::string>>{{E::Oversize, ""}}));
    EXPECT_EQ(Read("$0*~#f8$OK#9a", 0, 64),
              (std::vector<std::pair<GdbEvent, std::string>>{{E::Oversize, ""}, {E::Packet, "OK"}}));
}

TEST(GdbPacket, HexErrorsAndFeatures)
{
    std::vector<uint8_t> bytes;
    ASSERT_EQ(GdbUnhex("2A00ff", &bytes), 0);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x2A, 0x00, 0xFF}));
    EXPECT_EQ(GdbHex(bytes.data(), bytes.size()), "2a00ff");
    EXPECT_EQ(GdbUnhex("2A0", &bytes), -1);
    EXPECT_EQ(GdbUnhex("zz", &bytes), -1);

    // The result is the error number read as hex, 0 for an error given as text, and -1 for a reply
    // that is no error. A caller must therefore test for >= 0, not for nonzero.
    EXPECT_EQ(GdbErrorReply("E01"), 1);
    EXPECT_EQ(GdbErrorReply("E0e"), 14);
    EXPECT_EQ(GdbErrorReply("E.memory not mapped"), 0);
    EXPECT_EQ(GdbErrorReply("2a00"), -1);
    EXPECT_EQ(GdbErrorReply("E1"), -1);

    const GdbFeatures f = ParseGdbFeatures("PacketSize=4000;qXfer:memory-map:read+;QStartNoAckMode+");
    EXPECT_EQ(f.packetSize, 0x4000u);
    EXPECT_TRUE(f.noAckMode);
    const GdbFeatures qemu = ParseGdbFeatures("PacketSize=1000;qXfer:features:read+");
    EXPECT_EQ(qemu.packetSize, 0x1000u);
    EXPECT_FALSE(qemu.noAckMode);
    // A size that cannot be read and one too small to use both come back as 0.
    EXPECT_EQ(ParseGdbFeatures("PacketSize=zz").packetSize, 0u);
    EXPECT_EQ(ParseGdbFeatures("PacketSize=1").packetSize, 0u);  // not believed
}

}  // namespace
