// Writes on the connection, against the reference responder itself playing
// the target on a real pseudo-terminal: queued with the reads, one request on
// the line at a time, replies checked before their status is believed.
#include <gtest/gtest.h>


#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "link/connection.h"
#include "link/write_transaction.h"
#include "responder_peer.h"

namespace {

// Collects callbacks in completion order.
struct Outcomes {
    // Guards seen and replies, which the callbacks fill while the test's own thread waits in
    // WaitFor.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<char, LinkResult>> seen;  // 'w' or 'r'
    // Gets an entry for a write only, so its index counts writes and not completions: with writes
    // and reads alternating, replies[3] belongs to seen[6].
    std::vector<WriteReply> replies;

    // The returned callback keeps a pointer to this object, so the object must stay alive and in
    // place until every request given one has completed.
    LinkCallback Read()
    {
        return [this](const LinkResult& r) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back({'r', r});
            changed.notify_all();
        };
    }
    WriteCallback Write()
    {
        // Both vectors grow under one lock, so a waiter that sees the new entry in seen also finds
        // its reply.
        return [this](const WriteResult& w) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back({'w', w.link});
            replies.push_back(w.reply);
            changed.notify_all();
        };
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is tested before sleeping, so callbacks that ran before this call still
        // count. After ten seconds without enough of them the result is false, and the test fails
        // instead of hanging. The lock is dropped on return, so reading the vectors without it
        // relies on having waited for every queued request.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= count; });
    }
};

TEST(LinkWrite, QueuedWithReadsOneOnTheLineAtATime)
{
    ResponderPeer peer(PeerMode::Responder);
    Connection link;
    ASSERT_EQ(link.Open(peer.Path().c_str(), LineSettings{}), 0) << CommErrorText(link.Port());
    Outcomes out;
    // Everything queued at once: write, read, write, read ... of one word.
    const int rounds = 8;
    for (int i = 0; i < rounds; ++i) {
        // Different bytes each round, so a read answered out of turn shows another round's value:
        // round 3 writes 03 A3 55 FC.
        const Bytes value = {static_cast<uint8_t>(i), static_cast<uint8_t>(0xA0 + i), 0x55, static_cast<uint8_t>(~i)};
        ASSERT_EQ(SubmitWrite(link, PEER_WRITABLE + 4, value.data(), 4, 500, out.Write()), 0);
        ASSERT_EQ(link.SubmitRead(PEER_WRITABLE + 4, 4, 500, out.Read()), 0);
    }
    ASSERT_TRUE(out.WaitFor(2 * rounds));
    for (int i = 0; i < rounds; ++i) {
        const Bytes value = {static_cast<uint8_t>(i), static_cast<uint8_t>(0xA0 + i), 0x55, static_cast<uint8_t>(~i)};
        EXPECT_EQ(out.seen[2 * i].first, 'w');
        EXPECT_EQ(out.seen[2 * i].second.status, LinkStatus::Ok);
        EXPECT_EQ(out.replies[static_cast<size_t>(i)], WriteReply::Written);
        EXPECT_EQ(out.seen[2 * i + 1].first, 'r');
        EXPECT_EQ(out.seen[2 * i + 1].second.bytes, value) << "the read behind write " << i;
    }
    EXPECT_FALSE(peer.Overlapped()) << "a request went out before the previous one was answered";
    // Ram takes an offset from PEER_RAM. The writable region starts at offset 0x40, so the word
    // written at PEER_WRITABLE + 4 is at 0x44, and it must hold the last round's 07 A7 55 F8.
    EXPECT_EQ(peer.Ram(0x44, 4), out.seen.back().second.bytes);
    link.Close();
}

// The read-back follows a written reply only, and shows the target's bytes.
TEST(LinkWrite, ReadBackOnlyAfterAWrittenReply)
{
    ResponderPeer peer(PeerMode::Responder);
    Connection link;
    ASSERT_EQ(link.Open(peer.Path().c_str(), LineSettings{}), 0) << CommErrorText(link.Port());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<WriteResult> results;
    auto done = [&](const WriteResult& w) {
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back(w);
        changed.notify_all();
    };
    const Bytes value = {0x12, 0x34, 0x56};
    // The final true asks for a read-back. The callback still runs once per write, after the
    // read-back where there is one, which is why two results are awaited below.
    ASSERT_EQ(SubmitWrite(link, PEER_WRITABLE + 1, value.data(), 3, 500, done, true), 0);
    ASSERT_EQ(SubmitWrite(link, PEER_RAM, value.data(), 3, 500, done, true), 0);  // refused
    // Held to the end of the test, so results is read under the same lock that the callback takes.
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return results.size() == 2; }));
    // The refused write, queued before the first one's read-back, finishes
    // first.
    EXPECT_EQ(results[0].reply, WriteReply::NotWritable);
    EXPECT_FALSE(results[0].readBackDone);
    EXPECT_EQ(results[1].reply, WriteReply::Written);
    EXPECT_TRUE(results[1].readBackDone);
    EXPECT_EQ(results[1].readBack.status, LinkStatus::Ok);
    EXPECT_EQ(results[1].readBack.bytes, value);
    // The peer's memory starts with offset * 3 + 1 in each byte, so offsets 0, 1 and 2 hold 1, 4
    // and 7.
    EXPECT_EQ(peer.Ram(0, 3), Bytes({1, 4, 7})) << "unchanged by the refused write";
}

TEST(LinkWrite, RefusalIsAWellFormedReplyAndChangesNothing)
{
    ResponderPeer peer(PeerMode::Responder);
    Connection link;
    ASSERT_EQ(link.Open(peer.Path().c_str(), LineSettings{}), 0) << CommErrorText(link.Port());
    Outcomes out;
    // Offset 0x3E is PEER_WRITABLE - 2: two bytes outside the region and two inside. Comparing all
    // four shows that the permitted half is not written either.
    const Bytes before = peer.Ram(0x3E, 4);
    const Bytes value(4, 0xEE);
    // Starts two bytes before the writable region.
    ASSERT_EQ(SubmitWrite(link, PEER_WRITABLE - 2, value.data(), 4, 500, out.Write()), 0);
    ASSERT_TRUE(out.WaitFor(1));
    // The link status tells only that a valid reply arrived; the refusal itself is carried in the
    // WriteReply.
    EXPECT_EQ(out.seen[0].second.status, LinkStatus::Ok);
    EXPECT_EQ(out.replies[0], WriteReply::NotWritable);
    EXPECT_EQ(peer.Ram(0x3E, 4), before);
}

TEST(LinkWrite, WrongLengthReplyFailsTheWriteAndTheNextReadStillWorks)
{
    ResponderPeer peer(PeerMode::WrongLength);
    Connection link;
    ASSERT_EQ(link.Open(peer.Path().c_str(), LineSettings{}), 0) << CommErrorText(link.Port());
    Outcomes out;
    const Bytes value(2, 0x11);
    ASSERT_EQ(SubmitWrite(link, PEER_WRITABLE, value.data(), 2, 300, out.Write()), 0);
    ASSERT_EQ(link.SubmitRead(PEER_RAM, 4, 500, out.Read()), 0);
    ASSERT_TRUE(out.WaitFor(2));
    // The malformed reply ends the write with an error of its own, and must not be taken as the
    // answer to the read queued behind it.
    EXPECT_EQ(out.seen[0].second.status, LinkStatus::BadFrame);
    EXPECT_EQ(out.seen[1].second.status, LinkStatus::Ok);
    EXPECT_EQ(out.seen[1].second.bytes, peer.Ram(0, 4));
}

TEST(LinkWrite, TargetWithoutWritesTimesOutAndStillAnswersReads)
{
    ResponderPeer peer(PeerMode::NoWrites);
    Connection link;
    ASSERT_EQ(link.Open(peer.Path().c_str(), LineSettings{}), 0) << CommErrorText(link.Port());
    Outcomes out;
    const Bytes value(2, 0x11);
    ASSERT_EQ(SubmitWrite(link, PEER_WRITABLE, value.data(), 2, 200, out.Write()), 0);
    // Reads a single byte at the address just written, queued before the write has timed out, so
    // it shows that the line stays usable after an ignored request.
    ASSERT_EQ(link.SubmitRead(PEER_WRITABLE, 1, 500, out.Read()), 0);
    ASSERT_TRUE(out.WaitFor(2));
    EXPECT_EQ(out.seen[0].second.status, LinkStatus::Timeout);
    EXPECT_EQ(out.seen[1].second.status, LinkStatus::Ok);
    // Still the starting pattern, 0xC1 and 0xC4, so neither 0x11 byte was stored.
    EXPECT_EQ(peer.Ram(0x40, 2), Bytes({static_cast<uint8_t>(0x40 * 3 + 1), static_cast<uint8_t>(0x41 * 3 + 1)}));
}

TEST(LinkWrite, RefusedSizesSendNothing)
{
    // One byte more than the 504 that a single write may carry.
    const uint8_t bytes[505] = {};
    EXPECT_NE(CheckWrite(PEER_RAM, 0), nullptr);
    EXPECT_NE(CheckWrite(PEER_RAM, 505), nullptr);
    // Four bytes from 0xFFFFFFFE would run past the top of the 32-bit address space, while four
    // from 0xFFFFFFFC end exactly on its last byte, 0xFFFFFFFF.
    EXPECT_NE(CheckWrite(0xFFFFFFFE, 4), nullptr);
    EXPECT_EQ(CheckWrite(0xFFFFFFFC, 4), nullptr);
    EXPECT_EQ(CheckWrite(PEER_RAM, 504), nullptr);
    Connection closed;
    // The connection was never opened. A submission refused with -1 must not run its callback as
    // well, or the caller would learn of one failure twice.
    EXPECT_EQ(SubmitWrite(closed, PEER_RAM, bytes, 4, 100, [](const WriteResult&) { ADD_FAILURE() << "called"; }), -1);
    EXPECT_EQ(SubmitWrite(closed, PEER_RAM, bytes, 505, 100, [](const WriteResult&) { ADD_FAILURE() << "called"; }), -1);
}

// A write answered after its timeout: the barrier behind it shows that the
// answer came, and the write is judged by it, not taken for a target that
// ignores writes.
TEST(LinkWrite, AnAnswerAfterTheTimeoutIsTheWritesVerdict)
{
    ResponderPeer peer(PeerMode::LateWrites);
    Connection link;
    ASSERT_EQ(link.Open(peer.Path().c_str(), LineSettings{}), 0) << CommErrorText(link.Port());
    Outcomes out;
    const Bytes value = {0x12, 0x34, 0x56, 0x78};
    // A third of the peer's delay, so the timeout passes well before the answer comes.
    ASSERT_EQ(SubmitWrite(link, PEER_WRITABLE + 8, value.data(), 4, LATE_WRITE_MS / 3, out.Write()), 0);
    ASSERT_EQ(link.SubmitRead(PEER_WRITABLE + 8, 4, 1000, out.Read()), 0);
    ASSERT_TRUE(out.WaitFor(2));
    std::lock_guard<std::mutex> lock(out.mutex);
    ASSERT_EQ(out.seen[0].first, 'w');
    EXPECT_EQ(out.seen[0].second.status, LinkStatus::Ok);
    EXPECT_EQ(out.replies[0], WriteReply::Written);
    // The times are in microseconds and the delay in milliseconds. Completion is stamped no
    // earlier than the full delay, so the write was held open past its timeout until the answer
    // came.
    EXPECT_GE(out.seen[0].second.completedUs - out.seen[0].second.sentUs, int64_t{LATE_WRITE_MS} * 1000);
    ASSERT_EQ(out.seen[1].first, 'r');
    EXPECT_EQ(out.seen[1].second.status, LinkStatus::Ok);
    EXPECT_EQ(out.seen[1].second.bytes, value);
    EXPECT_EQ(link.Counters().lateVerdicts, 1u);
    // The timeout is still counted, although the late answer turned the write's final status into
    // Ok.
    EXPECT_EQ(link.Counters().timeouts, 1u);
}

}  // namespace
