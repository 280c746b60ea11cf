// The connection against a target played on a real pseudo-terminal: every
// reply checked against its own request, and none of the target's faults
// shifting a value onto another read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "link/connection.h"
#include "link_test_support.h"
#include "scripted_peer.h"
#include "serial/line_rate.h"

namespace {

using namespace std::chrono_literals;

struct ReadSpec {
    uint32_t address;
    uint32_t size;
    uint32_t timeoutMs;
    LinkStatus expected;
};

struct FaultCase {
    const char* name;
    uint32_t baud;  // the drain's quiet is 20 byte times at this rate
    PeerScript script;
    std::vector<ReadSpec> reads;
};

Bytes Spoil(Bytes frame, size_t at, uint8_t xorMask)
{
    frame.at(at) ^= xorMask;
    return frame;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<PeerChunk> Good(const PeerRequest& r) { return {{0, GoodReply(r)}}; }

// Which of the table's reads (below) a request is, or -1 for a barrier the
// connection sent on its own.
int ReadIndex(const PeerRequest& r)
{
    if (r.size != 4 || r.address < 0x20000000u || (r.address & 0xFF) != 0)
        return -1;
    return static_cast<int>((r.address - 0x20000000u) / 0x100);
}

// The requests the test asked for, without the connection's barriers:
// those are reads of a size that no request in flight has.
std::vector<PeerRequest> Asked(const ScriptedPeer& peer, const std::function<bool(const PeerRequest&)>& ours)
{
    std::vector<PeerRequest> out;
    for (const PeerRequest& r : peer.Requests()) {
        if (ours(r))
            out.push_back(r);
    }
    return out;
}

// Reads of the same size at different addresses: a reply taken for the
// wrong read would pass every check but the value. A read meant to time out
// waits timeoutMs; the others wait long enough for a peer thread that a busy
// machine wakes late, so that only a fault ends them early.
std::vector<ReadSpec> SameSize(std::vector<LinkStatus> expected, uint32_t timeoutMs = 150)
{
    constexpr uint32_t kAnsweredTimeoutMs = 5000;
    std::vector<ReadSpec> reads;
    for (size_t i = 0; i < expected.size(); ++i)
        reads.push_back({0x20000000u + 0x100u * static_cast<uint32_t>(i), 4,
                         expected[i] == LinkStatus::Timeout || expected[i] == LinkStatus::BadFrame
                             ? timeoutMs
                             : kAnsweredTimeoutMs,
                         expected[i]});
    return reads;
}

const Bytes kStrayFrame = {0x75, 0x43, 0x50, 0x72, 0x06, 0x00, 0x00, 0x00, 0x03, 0x80,
                           0x02, 0x00, 0xEE, 0xEE, 0x00, 0x2F};  // command 0x8003

std::vector<FaultCase> FaultCases()
{
    using S = LinkStatus;
    return {
        {"clean", 115200, Good, SameSize({S::Ok, S::Ok, S::Ok})},
        {"first_request_unanswered", 115200,
         [](const PeerRequest& r) { return ReadIndex(r) == 0 ? std::vector<PeerChunk>{} : Good(r); },
         SameSize({S::Timeout, S::Ok, S::Ok})},
        // The late reply comes 40 ms after its read gave up: it reaches the
        // barrier sent before the next read, and is dropped.
        {"reply_just_after_its_timeout", 115200,
         [](const PeerRequest& r) {
             return ReadIndex(r) == 0 ? std::vector<PeerChunk>{{150 + 40, GoodReply(r)}} : Good(r);
         },
         SameSize({S::Timeout, S::Ok, S::Ok})},
        // Bytes keep dribbling in after the timeout: the barrier's reply comes
        // only behind them, so the reply's tail never meets the next read. The
        // header goes at once, so the reply has surely begun before the
        // timeout however late the peer's thread runs; its ten other bytes
        // take 200 ms or more.
        {"reply_dribbling_past_its_timeout", 115200,
         [](const PeerRequest& r) {
             if (ReadIndex(r) != 0)
                 return Good(r);
             const Bytes reply = GoodReply(r);
             constexpr size_t kHeader = 8;  // magic, length, reserved
             std::vector<PeerChunk> chunks = {{0, Bytes(reply.begin(), reply.begin() + kHeader)}};
             for (size_t i = kHeader; i < reply.size(); ++i)
                 chunks.push_back({20, {reply[i]}});
             return chunks;
         },
         SameSize({S::Timeout, S::Ok, S::Ok})},
        {"bad_checksum", 115200,
         [](const PeerRequest& r) {
             return ReadIndex(r) == 1 ? std::vector<PeerChunk>{{0, Spoil(GoodReply(r), 8 + 4 + r.size, 0x01)}} : Good(r);
         },
         SameSize({S::Ok, S::BadChecksum, S::Ok})},
        {"reserved_bytes_outside_the_checksum", 115200,
         [](const PeerRequest& r) {
             return ReadIndex(r) == 0 ? std::vector<PeerChunk>{{0, Spoil(GoodReply(r), 6, 0x5A)}} : Good(r);
         },
         SameSize({S::BadChecksum, S::Ok})},
        {"wrong_length", 115200,
         [](const PeerRequest& r) {
             return ReadIndex(r) == 1 ? std::vector<PeerChunk>{{0, ReplyFrameFor(PeerBytes(r.address, r.size + 1u))}}
                                 : Good(r);
         },
         SameSize({S::Ok, S::BadFrame, S::Ok})},
        {"duplicated_replies_in_one_write", 115200,
         [](const PeerRequest& r) { return std::vector<PeerChunk>{{0, Join({GoodReply(r), GoodReply(r)})}}; },
         SameSize({S::Ok, S::Ok, S::Ok, S::Ok})},
        {"noise_with_stray_magic_bytes_before_each_reply", 115200,
         [](const PeerRequest& r) {
             return std::vector<PeerChunk>{{0, Join({Bytes{0x00, 0x75, 0x2F, 0x75, 0x43, 0x75}, GoodReply(r)})}};
         },
         SameSize({S::Ok, S::Ok, S::Ok})},
        // Frames that answer nothing on the line, right before the reply in
        // the same write: skipped, and the reply behind them is the value.
        {"frame_too_short_for_a_reply_first", 115200,
         [](const PeerRequest& r) {
             return std::vector<PeerChunk>{{0, Join({ReplyFrameFor({}), Bytes{0x75, 0x43, 0x50, 0x72, 0x01, 0x00, 0x00,
                                                                             0x00, 0x02, 0xFD, 0x2F},
                                                     GoodReply(r)})}};
         },
         SameSize({S::Ok, S::Ok})},
        {"stale_reply_of_another_length_first", 115200,
         [](const PeerRequest& r) {
             return std::vector<PeerChunk>{{0, Join({ReplyFrameFor(PeerBytes(r.address + 0x40, 2)), GoodReply(r)})}};
         },
         SameSize({S::Ok, S::Ok})},
        {"frame_with_another_command_first", 115200,
         [](const PeerRequest& r) { return std::vector<PeerChunk>{{0, Join({kStrayFrame, GoodReply(r)})}}; },
         SameSize({S::Ok, S::Ok})},
        // A header declaring 512 bytes that never come costs that read only.
        {"frame_cut_short", 115200,
         [](const PeerRequest& r) {
             return ReadIndex(r) == 0 ? std::vector<PeerChunk>{{0, {0x75, 0x43, 0x50, 0x72, 0x00, 0x02, 0x00, 0x00, 0x02, 0x80}}}
                                 : Good(r);
         },
         SameSize({S::Timeout, S::Ok, S::Ok})},
        // Noise for far longer than a timeout: the barrier before the next
        // read waits out the noise within that read's longer timeout.
        {"noise_that_never_stops", 1200,
         [](const PeerRequest& r) {
             if (ReadIndex(r) != 0)
                 return Good(r);
             std::vector<PeerChunk> chunks;
             for (int i = 0; i < 150; ++i)
                 chunks.push_back({2, {0x11, 0x22}});
             return chunks;
         },
         {{0x20000000, 4, 100, LinkStatus::Timeout}, {0x20000100, 4, 3000, LinkStatus::Ok}}},
    };
}

class ConnectionFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ConnectionFaultTest, EveryValueBelongsToItsOwnRead)
{
    const FaultCase& c = GetParam();
    ScriptedPeer peer(c.script);
    ASSERT_TRUE(peer.Ready());
    Connection link;
    LineSettings settings;
    settings.baudRate = c.baud;
    ASSERT_EQ(link.Open(peer.Path().c_str(), settings), 0) << CommErrorText(link.Port());
    std::vector<LinkResult> results;
    for (const ReadSpec& r : c.reads)
        results.push_back(ReadNow(link, r.address, r.size, r.timeoutMs));
    for (size_t i = 0; i < c.reads.size(); ++i) {
        const ReadSpec& r = c.reads[i];
        EXPECT_EQ(LinkStatusText(results[i].status), std::string(LinkStatusText(r.expected))) << "read " << i;
        if (results[i].status == LinkStatus::Ok || results[i].status == LinkStatus::BadChecksum)
            EXPECT_EQ(results[i].bytes, PeerBytes(r.address, r.size)) << "read " << i;
        else
            EXPECT_TRUE(results[i].bytes.empty()) << "read " << i;
        EXPECT_LE(results[i].sentUs, results[i].completedUs);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ConnectionFaultTest, ::testing::ValuesIn(FaultCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadRequestsTest, PiecesOfAtMost508BytesCoverTheRange)
{
    struct Case {
        uint32_t size;
        std::vector<uint32_t> pieces;
    };
    const Case cases[] = {{1, {1}},           {508, {508}},        {509, {508, 1}},
                          {600, {508, 92}},   {1016, {508, 508}},  {1017, {508, 508, 1}}};
    for (const Case& c : cases) {
        const std::vector<LinkRequest> requests = ReadRequests(0x1000, c.size);
        ASSERT_EQ(requests.size(), c.pieces.size()) << c.size;
        uint32_t address = 0x1000;
        for (size_t i = 0; i < requests.size(); ++i) {
            uint8_t expected[READ_REQUEST_SIZE];
            BuildReadMemoryRequest(static_cast<uint16_t>(c.pieces[i]), address, expected);
            EXPECT_EQ(requests[i].frame, Bytes(expected, expected + READ_REQUEST_SIZE)) << c.size << " piece " << i;
            EXPECT_EQ(requests[i].replyPayloadLength, static_cast<int32_t>(c.pieces[i] + 4));
            address += c.pieces[i];
        }
    }
}

TEST(ReadRequestsTest, SizesOutsideOneByteToOneMebibyteAreRefused)
{
    EXPECT_NE(CheckRead(0x1000, 0), nullptr);
    EXPECT_NE(CheckRead(0x1000, LINK_MAX_READ_SIZE + 1), nullptr);
    EXPECT_NE(CheckRead(0x1000, 0xFFFFFFFFu), nullptr);
    EXPECT_NE(CheckRead(0xFFFFFFF0u, 17), nullptr);
    EXPECT_EQ(CheckRead(0xFFFFFFF0u, 16), nullptr);
    EXPECT_EQ(CheckRead(0, LINK_MAX_READ_SIZE), nullptr);
    EXPECT_EQ(CheckRead(0x1000, 1), nullptr);
}

class ConnectionTest : public ::testing::Test {
protected:
    // Opens and reads once, so that the barrier every open sends is behind
    // the test; Since() then lists the requests that came after it.
    bool OpenTo(ScriptedPeer& peer)
    {
        if (!peer.Ready() || link.Open(peer.Path().c_str(), LineSettings{}) != 0)
            return false;
        if (ReadNow(link, 0x100, 4).status != LinkStatus::Ok)
            return false;
        warmUp = peer.Requests().size();
        return true;
    }
    std::vector<PeerRequest> Since(const ScriptedPeer& peer) const
    {
        std::vector<PeerRequest> all = peer.Requests();
        return std::vector<PeerRequest>(all.begin() + static_cast<long>(std::min(warmUp, all.size())), all.end());
    }
    Connection link;
    size_t warmUp = 0;
};

TEST_F(ConnectionTest, ReadLargerThanOneFrameComesBackWhole)
{
    ScriptedPeer peer(Good);
    ASSERT_TRUE(OpenTo(peer));
    const LinkResult r = ReadNow(link, 0x20001000, 600);
    ASSERT_EQ(r.status, LinkStatus::Ok);
    EXPECT_EQ(r.bytes, PeerBytes(0x20001000, 600));
    const std::vector<PeerRequest> requests = Since(peer);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].address, 0x20001000u);
    EXPECT_EQ(requests[0].size, 508);
    EXPECT_EQ(requests[1].address, 0x20001000u + 508);
    EXPECT_EQ(requests[1].size, 92);
}

// Reads reuse the storage of the ones before them (request lists, frames,
// result bytes): shapes that grow and shrink from read to read, with a
// failed read among them, still send exactly their own requests and get
// exactly their own bytes.
TEST_F(ConnectionTest, ReadsOfChangingShapesEachGetTheirOwnRequestsAndBytes)
{
    ScriptedPeer peer([](const PeerRequest& r) {
        return r.address == 0x30000000 ? std::vector<PeerChunk>{} : Good(r);
    });
    ASSERT_TRUE(OpenTo(peer));
    struct Step {
        uint32_t address, size;
        LinkStatus expected;
    };
    const Step steps[] = {{0x20001000, 1500, LinkStatus::Ok}, {0x20002000, 4, LinkStatus::Ok},
                          {0x20003001, 1, LinkStatus::Ok},    {0x30000000, 600, LinkStatus::Timeout},
                          {0x20004000, 509, LinkStatus::Ok},  {0x20005003, 2, LinkStatus::Ok},
                          {0x20006000, 1017, LinkStatus::Ok}, {0x20007000, 3, LinkStatus::Ok}};
    for (int round = 0; round < 3; ++round) {
        for (const Step& s : steps) {
            const size_t before = peer.Requests().size();
            const uint64_t barriersBefore = link.Counters().barriers;
            const LinkResult r = ReadNow(link, s.address, s.size, 100);
            const size_t barriers = link.Counters().barriers - barriersBefore;
            ASSERT_EQ(LinkStatusText(r.status), std::string(LinkStatusText(s.expected))) << std::hex << s.address;
            if (s.expected == LinkStatus::Ok)
                EXPECT_EQ(r.bytes, PeerBytes(s.address, s.size)) << std::hex << s.address;
            else
                EXPECT_TRUE(r.bytes.empty());
            // The read's own requests, in order, behind the barriers it
            // needed; nothing else.
            const std::vector<PeerRequest> all = peer.Requests();
            const std::vector<LinkRequest> expected = ReadRequests(s.address, s.size);
            const size_t sent = s.expected == LinkStatus::Ok ? expected.size() : 1;
            ASSERT_EQ(all.size() - before, barriers + sent) << std::hex << s.address;
            for (size_t i = 0; i < sent; ++i) {
                const PeerRequest& got = all[before + barriers + i];
                EXPECT_EQ(got.address, expected[i].address) << std::hex << s.address << " piece " << i;
                EXPECT_EQ(got.size, static_cast<int>(expected[i].readSize)) << std::hex << s.address << " piece " << i;
            }
        }
    }
}

TEST_F(ConnectionTest, OnePieceTimingOutFailsTheWholeReadAndNothingAfterIt)
{
    ScriptedPeer peer([](const PeerRequest& r) {
        return r.address == 0x1000 + 508 ? std::vector<PeerChunk>{} : Good(r);
    });
    ASSERT_TRUE(OpenTo(peer));
    const LinkResult big = ReadNow(link, 0x1000, 1500, 150);
    EXPECT_EQ(big.status, LinkStatus::Timeout);
    EXPECT_TRUE(big.bytes.empty());
    // The third piece was never asked for: the read failed as a whole.
    EXPECT_EQ(Asked(peer, [](const PeerRequest& r) { return r.address == 0x1000 + 2 * 508; }).size(), 0u);
    const LinkResult next = ReadNow(link, 0x2000, 4, 150);
    EXPECT_EQ(next.status, LinkStatus::Ok);
    EXPECT_EQ(next.bytes, PeerBytes(0x2000, 4));
}

TEST_F(ConnectionTest, QueuedReadsGoOutOneAtATimeInOrder)
{
    std::atomic<int> onLine{0};
    std::atomic<int> mostOnLine{0};
    ScriptedPeer peer([&](const PeerRequest& r) {
        // The next request may only come once this reply is out.
        mostOnLine = std::max(mostOnLine.load(), ++onLine);
        std::vector<PeerChunk> c = {{3, GoodReply(r)}};
        --onLine;
        return c;
    });
    ASSERT_TRUE(OpenTo(peer));
    ResultBox box;
    constexpr int kReads = 20;
    for (int i = 0; i < kReads; ++i)
        ASSERT_EQ(link.SubmitRead(0x3000 + 16 * i, 1 + i % 7, 1000, box.Callback()), 0);
    const std::vector<LinkResult> results = box.WaitFor(kReads);
    ASSERT_EQ(results.size(), static_cast<size_t>(kReads));
    for (int i = 0; i < kReads; ++i) {
        EXPECT_EQ(results[i].status, LinkStatus::Ok) << i;
        EXPECT_EQ(results[i].bytes, PeerBytes(0x3000 + 16 * i, 1 + i % 7)) << i;
    }
    const std::vector<PeerRequest> requests = Since(peer);
    ASSERT_EQ(requests.size(), static_cast<size_t>(kReads));
    for (int i = 1; i < kReads; ++i)
        EXPECT_GE(results[i].sentUs, results[i - 1].completedUs) << i;
    EXPECT_EQ(mostOnLine.load(), 1);
}

// The read queued behind one that completes is on the line before that
// one's callback runs: a callback that takes its time (a GUI posting to its
// thread) does not keep the line idle. The first callback waits, bounded,
// for the target to have seen the second request.
TEST_F(ConnectionTest, NextQueuedReadIsSentBeforeTheCallbackOfTheOneBefore)
{
    // The first reply comes late enough for the second read to be queued.
    ScriptedPeer peer([](const PeerRequest& r) {
        return r.address == 0x5000 ? std::vector<PeerChunk>{{50, GoodReply(r)}} : Good(r);
    });
    ASSERT_TRUE(OpenTo(peer));
    std::atomic<bool> secondSeenInCallback{false};
    ResultBox box;
    const LinkCallback record = box.Callback();
    ASSERT_EQ(link.SubmitRead(0x5000, 4, 1000,
                              [&](const LinkResult& r) {
                                  auto second = [&] {
                                      return !Asked(peer, [](const PeerRequest& q) { return q.address == 0x5100; })
                                                  .empty();
                                  };
                                  for (int i = 0; i < 1000 && !second(); ++i)
                                      std::this_thread::sleep_for(1ms);
                                  secondSeenInCallback = second();
                                  record(r);
                              }),
              0);
    ASSERT_EQ(link.SubmitRead(0x5100, 4, 1000, record), 0);
    const std::vector<LinkResult> results = box.WaitFor(2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(secondSeenInCallback);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(results[i].status, LinkStatus::Ok) << i;
        EXPECT_EQ(results[i].bytes, PeerBytes(0x5000 + 0x100 * static_cast<uint32_t>(i), 4)) << i;
    }
    EXPECT_GE(results[1].sentUs, results[0].completedUs);
}

// A reply nobody asked for, of the very length the next read expects: it
// is dropped, and the barrier sent before that read keeps it from ever
// becoming the read's value.
TEST_F(ConnectionTest, FrameNobodyAskedForIsDroppedAndTheNextReadGetsItsOwnReply)
{
    ScriptedPeer peer(Good);
    ASSERT_TRUE(OpenTo(peer));
    const LinkCounters before = link.Counters();
    const Bytes unasked = ReplyFrameFor(PeerBytes(0x9999, 4));
    peer.Inject(unasked);
    // Wait until the receive thread has seen them.
    for (int i = 0; i < 500 && link.Counters().bytesReceived < before.bytesReceived + unasked.size(); ++i)
        std::this_thread::sleep_for(2ms);
    const LinkCounters after = link.Counters();
    EXPECT_EQ(after.bytesDropped - before.bytesDropped, unasked.size());
    EXPECT_EQ(after.strayFrames - before.strayFrames, 1u);
    const LinkResult r = ReadNow(link, 0x4000, 4);
    EXPECT_EQ(r.status, LinkStatus::Ok);
    EXPECT_EQ(r.bytes, PeerBytes(0x4000, 4));
    EXPECT_EQ(link.Counters().barriers - before.barriers, 1u);
}

// The first barrier after an open reads where it is told to (an ELF's
// lowest segment), then the last read answered.
TEST(ConnectionBarrier, GoesWhereItIsToldThenToTheLastReadAnswered)
{
    ScriptedPeer peer(Good);
    ASSERT_TRUE(peer.Ready());
    Connection link;
    link.SetBarrierRange(0x08000000, 16);
    ASSERT_EQ(link.Open(peer.Path().c_str(), LineSettings{}), 0);
    EXPECT_EQ(ReadNow(link, 0x20000400, 4).status, LinkStatus::Ok);
    EXPECT_EQ(link.Reopen(), 0);
    EXPECT_EQ(ReadNow(link, 0x20000800, 4).status, LinkStatus::Ok);
    const std::vector<PeerRequest> r = peer.Requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].address, 0x08000000u);  // before anything was answered
    EXPECT_NE(r[0].size, 4);
    EXPECT_EQ(r[1].address, 0x20000400u);
    EXPECT_EQ(r[2].address, 0x08000000u);  // a reopen forgets what was answered
    EXPECT_EQ(r[3].address, 0x20000800u);
    EXPECT_EQ(link.Counters().barriers, 2u);
}

TEST_F(ConnectionTest, CloseCompletesWhatIsQueuedAndRefusesNewReads)
{
    ScriptedPeer peer([](const PeerRequest&) { return std::vector<PeerChunk>{}; });
    ASSERT_TRUE(peer.Ready());
    ASSERT_EQ(link.Open(peer.Path().c_str(), LineSettings{}), 0);
    ResultBox box;
    ASSERT_EQ(link.SubmitRead(0x10, 4, 5000, box.Callback()), 0);
    ASSERT_EQ(link.SubmitRead(0x20, 4, 5000, box.Callback()), 0);
    EXPECT_EQ(link.Close(), 0);
    const std::vector<LinkResult> results = box.WaitFor(2, 0ms);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, LinkStatus::PortClosed);
    EXPECT_EQ(results[1].status, LinkStatus::PortClosed);
    EXPECT_EQ(link.SubmitRead(0x10, 4, 100, box.Callback()), -1);
    EXPECT_EQ(link.Pending(), 0u);
}

TEST_F(ConnectionTest, RefusedSizesSendNothing)
{
    ScriptedPeer peer(Good);
    ASSERT_TRUE(OpenTo(peer));
    ResultBox box;
    EXPECT_EQ(link.SubmitRead(0x10, 0, 100, box.Callback()), -1);
    EXPECT_EQ(link.SubmitRead(0x10, LINK_MAX_READ_SIZE + 1, 100, box.Callback()), -1);
    EXPECT_EQ(ReadNow(link, 0x10, 1).status, LinkStatus::Ok);
    EXPECT_EQ(Since(peer).size(), 1u);
}

// A USB adapter pulled mid-read and plugged in again behind the same
// by-id style link.
TEST(ConnectionLostTest, LostDeviceFailsTheReadAndTheSamePathReopens)
{
    char dir[] = "/tmp/tavrin-link-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/usb-Tavrin_Target-if00";

    auto first = std::make_unique<ScriptedPeer>([](const PeerRequest&) { return std::vector<PeerChunk>{}; });
    ASSERT_EQ(symlink(first->Path().c_str(), path.c_str()), 0);
    Connection link;
    std::atomic<int> lostNotices{0};
    link.SetLostHandler([&](int) { ++lostNotices; });
    ASSERT_EQ(link.Open(path.c_str(), LineSettings{}), 0) << CommErrorText(link.Port());

    ResultBox box;
    ASSERT_EQ(link.SubmitRead(0x10, 4, 5000, box.Callback()), 0);
    std::this_thread::sleep_for(20ms);
    first->HangUp();
    const std::vector<LinkResult> results = box.WaitFor(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, LinkStatus::Lost);
    for (int i = 0; i < 500 && lostNotices == 0; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(lostNotices.load(), 1);
    EXPECT_TRUE(link.IsLost());
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.SubmitRead(0x10, 4, 100, box.Callback()), -1);
    EXPECT_EQ(link.Port().errorCode, COMM_ERR_OPEN);

    ScriptedPeer second(Good);
    ASSERT_TRUE(second.Ready());
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink(second.Path().c_str(), path.c_str()), 0);
    ASSERT_EQ(link.Reopen(), 0) << CommErrorText(link.Port());
    EXPECT_TRUE(link.IsOpen());
    const LinkResult r = ReadNow(link, 0x20, 4);
    EXPECT_EQ(r.status, LinkStatus::Ok);
    EXPECT_EQ(r.bytes, PeerBytes(0x20, 4));
    link.Close();
    unlink(path.c_str());
    rmdir(dir);
}

// Rates with a Bxxx code and rates without one alike; a pseudo-terminal
// takes any rate.
TEST(ConnectionRateTest, AnyPositiveRateIsSetOnTheLine)
{
    for (uint32_t rate : {1200u, 115200u, 128000u, 230400u, 256000u, 460800u, 921600u, 12345u, 3000000u}) {
        ScriptedPeer peer(Good);
        ASSERT_TRUE(peer.Ready());
        Connection link;
        LineSettings settings;
        settings.baudRate = rate;
        ASSERT_EQ(link.Open(peer.Path().c_str(), settings), 0) << rate << ": " << CommErrorText(link.Port());
        uint32_t actual = 0;
        ASSERT_EQ(GetLineRate(link.Port().handle, &actual), 0);
        EXPECT_EQ(actual, rate);
        EXPECT_EQ(ReadNow(link, 0x100, 2).status, LinkStatus::Ok) << rate;
    }
    ScriptedPeer peer(Good);
    Connection link;
    LineSettings zero;
    zero.baudRate = 0;
    EXPECT_EQ(link.Open(peer.Path().c_str(), zero), -1);
    EXPECT_EQ(link.Port().errorCode, COMM_ERR_CONFIG);
}

}  // namespace
