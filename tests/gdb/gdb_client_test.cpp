// The GDB client against a small GDB server played by the test on loopback:
// acknowledgements on and off, run-length encoded replies, X or only M,
// error replies, bad checksums and oversize replies.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gdb/gdb_client.h"

namespace {

// Runs the real GdbClient against GdbStub, a server on its own thread that takes one loopback
// connection and decodes what arrives with GdbPacketReader. Answer chooses the reply and Send
// encodes it, applying the faults and variations set in StubOptions. Memory is a pattern computed
// from the address, overlaid by what the client has written. The test thread and the server thread
// share the packet log and the written bytes under one mutex. Further tests cover refused
// connections, unresolvable hosts and endpoint parsing.
uint8_t ServerByte(uint32_t a) { return static_cast<uint8_t>((a & 0xFF) ^ 0x5A); }

// The defaults describe a well-behaved server, and each case names only what differs. Designated
// initialisers must follow the order of declaration, so moving a field can break the cases.
struct StubOptions {
    bool offerNoAck = true;
    bool binaryWrites = true;        // X supported; else only M
    bool runLength = false;          // runs of a digit sent as X*n
    // Needs acknowledgements on, because a client asks for a packet again with '-', which no-ack
    // mode does away with.
    int spoilFirstReplies = 0;       // that many replies with a wrong checksum
    size_t packetSize = 0x400;
    bool oversizeReads = false;      // m replies longer than the packet size
    bool stoppedAtStart = true;
    bool noticeOnConnect = false;    // a stop packet unasked, right after the connect
};

// One client at a time; memory reads as ServerByte unless written.
class GdbStub {
public:
    explicit GdbStub(StubOptions o) : o_(o)
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        // The port stays 0 from the initialisation, so the system picks a free one at bind and
        // getsockname below reads it back.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 1);
        socklen_t n = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        // Started last, when the socket is listening and every member is constructed. A client may
        // connect as soon as the constructor returns, since the backlog holds the connection until
        // accept.
        thread_ = std::thread([this] { Run(); });
    }
    ~GdbStub()
    {
        stop_ = true;
        // Wakes a thread still blocked in accept because no client ever came. One already serving
        // notices stop_ when its poll times out. The socket is closed only after the join, so the
        // thread cannot use a descriptor that has been given away.
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        close(listen_);
    }
    uint16_t Port() const { return port_; }
    std::vector<std::string> Packets()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_;
    }
    uint8_t Memory(uint32_t a)
    {
        // The mutex is not recursive, so callers must not hold it; Answer calls this once per byte
        // without the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        auto f = written_.find(a);
        return f == written_.end() ? ServerByte(a) : f->second;
    }

private:
    void Send(int fd, const std::string& data)
    {
        std::string packet = EncodeGdbPacket(data);
        if (o_.runLength) {
            // "0000" -> "0* " : the same bytes, run-length encoded as servers do.
            std::string body = packet.substr(1, packet.size() - 4), out;
            for (size_t i = 0; i < body.size();) {
                size_t j = i;
                // Caps a run at 97, for which the count character is 125.
                while (j < body.size() && body[j] == body[i] && j - i < 97)
                    ++j;
                const size_t run = j - i;
                // The count is the number of repeats after the first byte plus 29: a run of 4
                // gives 29 + 3 = 32, a space. Runs of 7 and 8 would give '#' and '$', which have a
                // meaning in the framing, so those are sent as they are.
                const char count = static_cast<char>(29 + run - 1);
                if (run >= 4 && count != '#' && count != '$' && body[i] != '}' && body[i] != '*') {
                    out += body[i];
                    out += '*';
                    out += count;
                } else {
                    out += body.substr(i, run);
                }
                i = j;
            }
            // The checksum covers the bytes as sent, so it is worked out again over the encoded
            // body.
            uint8_t sum = 0;
            for (char c : out)
                sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
            char tail[4];
            std::snprintf(tail, sizeof tail, "#%02x", sum);
            packet = "$" + out + tail;
        }
        last_ = packet;  // what a '-' gets again: the good copy
        if (spoiled_ < o_.spoilFirstReplies) {
            ++spoiled_;
            // Swaps the last checksum digit for one that is sure to differ. A resend after '-'
            // writes last_ directly, so it is neither spoiled nor counted.
            packet[packet.size() - 1] = packet[packet.size() - 1] == '0' ? '1' : '0';
        }
        (void)!write(fd, packet.data(), packet.size());
    }

    std::string Answer(const std::string& p)
    {
        // Matches the prefix only, as a client may list its own features after the name.
        if (p.rfind("qSupported", 0) == 0) {
            char size[32];
            std::snprintf(size, sizeof size, "PacketSize=%zx", o_.packetSize);
            return std::string(size) + (o_.offerNoAck ? ";QStartNoAckMode+" : "");
        }
        if (p == "QStartNoAckMode") {
            noAck_ = true;
            return "OK";
        }
        if (p == "?")
            return o_.stoppedAtStart ? "S05" : "S00";
        if (p[0] == 'm') {
            unsigned address = 0, length = 0;
            std::sscanf(p.c_str(), "m%x,%x", &address, &length);
            if (address >= 0xE0000000u)
                return "E0e";
            // With the default packet size this makes 1024 bytes, or 2048 hex digits, however few
            // were asked for.
            if (o_.oversizeReads)
                length = static_cast<unsigned>(o_.packetSize);
            std::vector<uint8_t> bytes;
            for (unsigned i = 0; i < length; ++i)
                bytes.push_back(Memory(address + i));
            return GdbHex(bytes.data(), bytes.size());
        }
        // An empty reply is the protocol's way of saying "not supported", which should make the
        // client turn to M.
        if (p[0] == 'X' && !o_.binaryWrites)
            return "";
        if (p[0] == 'X' || p[0] == 'M') {
            unsigned address = 0, length = 0;
            std::sscanf(p.c_str() + 1, "%x,%x", &address, &length);
            // Splits at the first ':', which ends the header; later ones belong to the data.
            // Working on the string rather than a C string keeps zero bytes in an X packet.
            const std::string data = p.substr(p.find(':') + 1);
            std::vector<uint8_t> bytes(data.begin(), data.end());
            if (p[0] == 'M')
                GdbUnhex(data, &bytes);
            if (bytes.size() != length)
                return "E01";
            std::lock_guard<std::mutex> lock(mutex_);
            for (unsigned i = 0; i < length; ++i)
                written_[address + i] = bytes[i];
            return "OK";
        }
        return "";
    }

    void Run()
    {
        const int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0)
            return;
        const int one = 1;
        // An ack and its reply are two small writes. Without this, the second could be held back
        // until the first is acknowledged by TCP.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // As QEMU does: the guest stops as a client connects, and says so
        // before anything is asked.
        if (o_.noticeOnConnect)
            Send(fd, "T02thread:01;");
        GdbPacketReader reader(1 << 16);
        uint8_t buffer[4096];
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            // The 50 ms timeout bounds how long the destructor waits for the thread to see stop_.
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            size_t at = 0;
            // One read may bring several events or only part of a packet. The loop drains the
            // buffer, and the reader keeps an unfinished packet for the next read.
            for (GdbEvent e; (e = reader.Next(buffer, static_cast<size_t>(n), &at)) != GdbEvent::None;) {
                if (e == GdbEvent::Nack) {
                    (void)!write(fd, last_.data(), last_.size());
                } else if (e == GdbEvent::Interrupt) {
                    Send(fd, "S02");
                } else if (e == GdbEvent::Packet) {
                    {
                        // The inner block releases the lock before Answer runs, which takes the
                        // same mutex for memory reads and writes.
                        std::lock_guard<std::mutex> lock(mutex_);
                        packets_.push_back(reader.Data());
                    }
                    // Noted before Answer is called, because Answer sets noAck_ when it handles
                    // QStartNoAckMode.
                    const bool ackThis = !noAck_;  // QStartNoAckMode itself is still acked
                    if (ackThis)
                        (void)!write(fd, "+", 1);
                    // Continue has no reply until the target stops; the stop packet comes later,
                    // in answer to the interrupt byte.
                    if (reader.Data() != "c")
                        Send(fd, Answer(reader.Data()));
                }
            }
        }
        close(fd);
    }

    StubOptions o_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // This flag, spoiled_ and last_ are touched only by the server thread and need no lock.
    bool noAck_ = false;
    int spoiled_ = 0;
    std::string last_;
    std::mutex mutex_;
    std::vector<std::string> packets_;
    std::map<uint32_t, uint8_t> written_;
};

struct Case {
    const char* name;
    StubOptions stub;
};

class GdbClientTest : public ::testing::TestWithParam<Case> {};

TEST_P(GdbClientTest, ReadsAndWritesMemoryAsTheServerHoldsIt)
{
    // Declared before the client so that it is destroyed after it, when the connection has already
    // been closed.
    GdbStub stub(GetParam().stub);
    GdbClient client;
    std::string error;
    ASSERT_EQ(client.Connect({"127.0.0.1", stub.Port()}, 2000, &error), 0) << error;
    EXPECT_EQ(client.NoAckMode(), GetParam().stub.offerNoAck);
    EXPECT_EQ(client.PacketSize(), GetParam().stub.packetSize);
    EXPECT_TRUE(client.StoppedAtConnect());

    // A read longer than half the packet size goes in pieces.
    std::vector<uint8_t> bytes;
    // 1500 bytes are 3000 hex digits: at least 3 replies at a packet size of 0x400, and at least
    // 24 at 0x80.
    ASSERT_EQ(client.ReadMemory(0x20000000, 1500, &bytes, &error), 0) << error;
    ASSERT_EQ(bytes.size(), 1500u);
    for (uint32_t i = 0; i < 1500; ++i)
        ASSERT_EQ(bytes[i], ServerByte(0x20000000 + i)) << i;

    // Bytes the escapes exist for, written and read back.
    const std::vector<uint8_t> value = {'$', '#', '}', '*', 0x00, 0xFF, 0x03, 0x2A};
    ASSERT_EQ(client.WriteMemory(0x20000100, value.data(), static_cast<uint32_t>(value.size()), &error), 0) << error;
    ASSERT_EQ(client.ReadMemory(0x20000100, 8, &bytes, &error), 0) << error;
    EXPECT_EQ(bytes, value);

    // The server's "E 0e" fails the read with its number.
    EXPECT_EQ(client.ReadMemory(0xE0000000, 4, &bytes, &error), -1);
    EXPECT_NE(error.find("E0e"), std::string::npos) << error;

    EXPECT_EQ(client.Halt(&error), 0) << error;
    EXPECT_EQ(client.Resume(&error), 0) << error;
    // The stub stays silent after the continue, so this halt has to get its stop reply by
    // interrupting.
    EXPECT_EQ(client.Halt(&error), 0) << error;
    // Still answering after all that.
    ASSERT_EQ(client.ReadMemory(0x08000000, 4, &bytes, &error), 0) << error;
    EXPECT_EQ(bytes[3], ServerByte(0x08000003));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, GdbClientTest,
    ::testing::Values(Case{"no_ack_mode", {}}, Case{"acks_and_a_stop_notice_as_qemu_sends",
                           {.offerNoAck = false, .noticeOnConnect = true}},
                      Case{"run_length_replies", {.runLength = true}},
                      Case{"only_hex_writes", {.binaryWrites = false}},
                      Case{"bad_checksums_asked_again", {.offerNoAck = false, .spoilFirstReplies = 2}},
                      Case{"small_packets", {.packetSize = 0x80}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GdbClientFaults, OversizeRepliesAndSilentServersAreErrors)
{
    GdbStub stub({.oversizeReads = true});
    GdbClient client;
    std::string error;
    ASSERT_EQ(client.Connect({"127.0.0.1", stub.Port()}, 1000, &error), 0) << error;
    std::vector<uint8_t> bytes;
    // Asks for 4 bytes, well within the limit, so the failure can only come from the length of the
    // reply.
    EXPECT_EQ(client.ReadMemory(0x20000000, 4, &bytes, &error), -1);
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;

    // Nobody listening: the system's reason.
    GdbClient none;
    // Bound but never put into listening, this socket serves only to learn a free port number, at
    // which a connection should be refused.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);  // a port that was free a moment ago
    EXPECT_EQ(none.Connect({"127.0.0.1", ntohs(a.sin_port)}, 1000, &error), -1);
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    // The .invalid domain is reserved and does not resolve, so the failure does not depend on the
    // network.
    EXPECT_EQ(none.Connect({"no-such-host.invalid", 1234}, 1000, &error), -1);
    EXPECT_NE(error.find("cannot resolve no-such-host.invalid"), std::string::npos) << error;
}

TEST(GdbEndpoint, TheMessageNamesThePartAtFault)
{
    struct Bad {
        const char* text;
        const char* part;
    };
    GdbEndpoint e;
    std::string error;
    ASSERT_EQ(ParseGdbEndpoint("gdb://localhost:3333", &e, &error), 0);
    EXPECT_EQ(e.host, "localhost");
    EXPECT_EQ(e.port, 3333);
    ASSERT_EQ(ParseGdbEndpoint("gdb://[::1]:1234", &e, &error), 0);
    EXPECT_EQ(e.host, "::1");
    // Each text breaks one part of the address, and the message must name that part. "12ab" shows
    // that digits followed by letters are not taken as port 12.
    for (const Bad& b : {Bad{"tcp://h:1", "gdb://HOST:PORT"}, Bad{"gdb://:1234", "no host"}, Bad{"gdb://h", "no port"},
                         Bad{"gdb://h:0", "1 to 65535"}, Bad{"gdb://h:70000", "1 to 65535"},
                         Bad{"gdb://h:12ab", "1 to 65535"}, Bad{"gdb://[::1", "closing ]"}}) {
        EXPECT_EQ(ParseGdbEndpoint(b.text, &e, &error), -1) << b.text;
        EXPECT_NE(error.find(b.part), std::string::npos) << b.text << ": " << error;
    }
}

}  // namespace
