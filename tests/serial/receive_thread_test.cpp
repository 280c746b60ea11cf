#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "frames.h"
#include "protocol/frame.h"
#include "protocol/reply_assembler.h"
#include "pty_pair.h"
#include "serial/com_port.h"
#include "serial/receive_thread.h"

namespace {

using namespace std::chrono_literals;

// Plays the user-interface thread: BatchParked "posts an event", and the
// test's thread runs the posted Deliver calls in RunEvents, as a queued call
// would run on the event loop.
class QueuedConsumer : public ReceiveHandOff {
public:
    void BatchParked() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_posted;
            ++m_notices;
        }
        m_changed.notify_all();
    }
    void Feed(const uint8_t* bytes, uint32_t count) override
    {
        EXPECT_EQ(std::this_thread::get_id(), m_consumerThread) << "fed off the consumer's thread";
        batches.push_back(count);
        received.insert(received.end(), bytes, bytes + count);
        if (feedDelay.count() > 0)
            std::this_thread::sleep_for(feedDelay);
    }
    void LinkLost(int systemError) override
    {
        EXPECT_EQ(std::this_thread::get_id(), m_consumerThread);
        ++lostCount;
        lostError = systemError;
        lostAfterBytes = received.size();
    }

    // Runs posted events until done() holds or timeout passes.
    template <class Done>
    bool RunEvents(ReceiveThread& thread, Done done, std::chrono::milliseconds timeout = 5s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_changed.wait_until(lock, deadline, [this] { return m_posted > 0; }))
                return done();
            --m_posted;
            lock.unlock();
            const size_t before = batches.size();
            thread.Deliver();
            mostBatchesPerDeliver = std::max(mostBatchesPerDeliver, batches.size() - before);
        }
        return true;
    }

    // Waits, without delivering, until a batch is parked that has not been
    // fed: the receive thread then waits in its hand-off. (Posts and parks
    // need not pair up one to one, so a pending post alone does not show that.)
    bool WaitForParkedBatch(std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_notices > batches.size(); });
    }

    std::vector<uint32_t> batches;
    std::vector<uint8_t> received;
    size_t mostBatchesPerDeliver = 0;
    std::chrono::milliseconds feedDelay{0};  // a slow consumer, e.g. a busy log
    int lostCount = 0;
    int lostError = -1;
    size_t lostAfterBytes = 0;

private:
    std::thread::id m_consumerThread = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_posted = 0;
    size_t m_notices = 0;  // BatchParked calls so far
};

class ReceiveThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.path.empty());
        ASSERT_EQ(port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), 0) << CommErrorText(port);
    }

    PtyPair pty;
    ComPort port;
    QueuedConsumer consumer;
    ReceiveThread receiver;  // after the port: stopped before the port closes
};

TEST_F(ReceiveThreadTest, StartNeedsAnOpenPort)
{
    ComPort closed;
    EXPECT_EQ(receiver.Start(&closed, &consumer), -1);
    EXPECT_FALSE(receiver.Running());
    receiver.Stop();
}

TEST_F(ReceiveThreadTest, BurstArrivesInOrderInBatchesOfAtMost1024)
{
    // Queued before the thread starts, so its first read finds far more than
    // 1024 bytes waiting. The pty moves written bytes to the slave's queue
    // a moment later; wait until they are all there.
    const std::vector<uint8_t> burst = Pattern(3000);
    ASSERT_TRUE(WriteAll(pty.master, burst));
    int queued = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((ioctl(port.handle, FIONREAD, &queued) != 0 || queued < static_cast<int>(burst.size()))
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(queued, static_cast<int>(burst.size())) << "the burst did not reach the port's queue";
    const std::vector<uint8_t> more = Pattern(20000, burst.size());
    ASSERT_EQ(receiver.Start(&port, &consumer), 0);
    std::thread target([&] { WriteAll(pty.master, more); });

    const size_t total = burst.size() + more.size();
    EXPECT_TRUE(consumer.RunEvents(receiver, [&] { return consumer.received.size() >= total; }));
    target.join();
    receiver.Stop();

    EXPECT_EQ(consumer.received, Pattern(total));
    ASSERT_FALSE(consumer.batches.empty());
    EXPECT_EQ(consumer.batches.front(), RX_READ_MAX) << "the first read found the whole burst waiting";
    for (uint32_t n : consumer.batches) {
        EXPECT_GE(n, 1u);
        EXPECT_LE(n, RX_READ_MAX);
    }
    EXPECT_GE(consumer.batches.size(), total / RX_READ_MAX);
    EXPECT_EQ(receiver.m_stageCount, 0u);
}

// A slow consumer under a flood: the thread parks the next batch while the
// current one is still being fed, and that batch must wait for its own
// Deliver, so the consumer's event loop gets a turn between batches.
TEST_F(ReceiveThreadTest, EachDeliverFeedsOneBatchSoAFloodCannotHoldTheConsumer)
{
    consumer.feedDelay = 2ms;
    const std::vector<uint8_t> stream = Pattern(16 * 1024);
    ASSERT_EQ(receiver.Start(&port, &consumer), 0);
    std::thread target([&] { WriteAll(pty.master, stream); });
    EXPECT_TRUE(consumer.RunEvents(receiver, [&] { return consumer.received.size() >= stream.size(); }));
    target.join();
    receiver.Stop();
    EXPECT_EQ(consumer.received, stream);
    EXPECT_GE(consumer.batches.size(), stream.size() / RX_READ_MAX);
    EXPECT_EQ(consumer.mostBatchesPerDeliver, 1u);
}

// The user clicks Close while the receive thread waits for a hand-off that
// the (busy) UI thread has not run yet, in the middle of a flood.
TEST_F(ReceiveThreadTest, StopDuringAFloodFeedsWhatWasReadAndLeavesTheRest)
{
    ASSERT_EQ(fcntl(pty.master, F_SETFL, O_NONBLOCK), 0);
    std::atomic<bool> flooding{true};
    std::atomic<size_t> accepted{0};
    std::thread target([&] {
        const std::vector<uint8_t> stream = Pattern(1 << 22);
        size_t sent = 0;
        while (flooding.load() && sent < stream.size()) {
            const ssize_t n = write(pty.master, stream.data() + sent, std::min<size_t>(4096, stream.size() - sent));
            if (n > 0)
                sent += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(1ms);
            accepted.store(sent);
        }
    });

    ASSERT_EQ(receiver.Start(&port, &consumer), 0);
    consumer.RunEvents(receiver, [&] { return consumer.received.size() >= 64 * 1024; });
    ASSERT_TRUE(consumer.WaitForParkedBatch()) << "the thread should be parked on a batch";
    const size_t beforeStop = consumer.received.size();
    receiver.Stop();
    EXPECT_GT(consumer.received.size(), beforeStop) << "the parked batch is fed by Stop";
    EXPECT_FALSE(receiver.Running());
    flooding.store(false);
    target.join();

    // A queued Deliver that arrives after the close finds nothing.
    const size_t afterStop = consumer.received.size();
    receiver.Deliver();
    EXPECT_EQ(consumer.received.size(), afterStop);

    // What the thread had not read is still in the driver, right behind.
    const size_t total = accepted.load();
    ASSERT_LE(afterStop, total);
    const std::vector<uint8_t> rest = ReadFor(port.handle, total - afterStop, 5s);
    std::vector<uint8_t> all = consumer.received;
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all.size(), total);
    EXPECT_TRUE(all == Pattern(total)) << "a byte was lost, doubled or reordered";
    EXPECT_EQ(consumer.lostCount, 0);
}

TEST_F(ReceiveThreadTest, LostDeviceIsReportedOnceAfterItsBytesAndTheThreadEnds)
{
    ASSERT_EQ(receiver.Start(&port, &consumer), 0);
    const std::vector<uint8_t> last = Pattern(100);
    ASSERT_TRUE(WriteAll(pty.master, last));
    ASSERT_TRUE(consumer.RunEvents(receiver, [&] { return consumer.received.size() == last.size(); }));

    pty.CloseMaster();
    ASSERT_TRUE(consumer.RunEvents(receiver, [&] { return consumer.lostCount > 0; }));
    EXPECT_EQ(consumer.lostAfterBytes, last.size());
    EXPECT_EQ(consumer.received, last);

    // Ended by itself: no thread left polling a dead descriptor.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (receiver.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(receiver.Running());
    receiver.Deliver();
    EXPECT_EQ(consumer.lostCount, 1);

    NoteLinkLost(&port, consumer.lostError);
    EXPECT_EQ(CommErrorText(port), pty.path + " 串口被占用或是不存在");
    const std::vector<uint8_t> request = Pattern(READ_REQUEST_SIZE);
    EXPECT_EQ(port.Write(request.data(), READ_REQUEST_SIZE), 0);
    receiver.Stop();
    EXPECT_EQ(port.Close(), 0);

    // The adapter is plugged in again.
    PtyPair back;
    ASSERT_EQ(port.Open(back.path.c_str(), DEFAULT_PORT_SETTINGS), 0) << CommErrorText(port);
    QueuedConsumer next;
    ASSERT_EQ(receiver.Start(&port, &next), 0);
    ASSERT_TRUE(WriteAll(back.master, last));
    EXPECT_TRUE(next.RunEvents(receiver, [&] { return next.received.size() == last.size(); }));
    EXPECT_EQ(next.received, last);
    receiver.Stop();
}

// The command-line tool's way: Deliver straight from BatchParked, so Feed
// runs on the receive thread, while the main thread writes requests.
class DirectConsumer : public ReceiveHandOff {
public:
    DirectConsumer(ReceiveThread* thread, ComPort* port) : m_thread(thread), m_port(port) {}
    void BatchParked() override { m_thread->Deliver(); }
    void Feed(const uint8_t* bytes, uint32_t count) override
    {
        FeedReplyBytes(&m_port->assembler, bytes, count, [this] {
            std::lock_guard<std::mutex> lock(mutex);
            replies.emplace_back(m_port->assembler.replyPayload,
                                 m_port->assembler.replyPayload + m_port->assembler.replyLength);
            changed.notify_all();
        });
        if (stopInsideFeed)
            m_thread->Stop();
    }
    void LinkLost(int) override {}

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> replies;
    bool stopInsideFeed = false;

private:
    ReceiveThread* m_thread;
    ComPort* m_port;
};

TEST_F(ReceiveThreadTest, RequestAndReplyWithADirectConsumer)
{
    DirectConsumer direct(&receiver, &port);
    ASSERT_EQ(receiver.Start(&port, &direct), 0);

    const uint8_t data[4] = {0x78, 0x56, 0x34, 0x12};
    std::thread target([&] {
        // Answers each request with its reply, cut in two with a pause.
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint8_t> request = ReadFor(pty.master, READ_REQUEST_SIZE, 5s);
            if (request.size() != READ_REQUEST_SIZE)
                return;
            const Bytes frame = ReadReplyFrame({data[0], data[1], data[2], static_cast<uint8_t>(i)});
            WriteAll(pty.master, frame.data(), 7);
            std::this_thread::sleep_for(5ms);
            WriteAll(pty.master, frame.data() + 7, frame.size() - 7);
        }
    });
    for (int i = 0; i < 3; ++i) {
        uint8_t request[READ_REQUEST_SIZE];
        BuildReadMemoryRequest(4, 0x20000000u + 4 * i, request);
        ASSERT_EQ(port.Write(request, READ_REQUEST_SIZE), READ_REQUEST_SIZE);
        std::unique_lock<std::mutex> lock(direct.mutex);
        ASSERT_TRUE(direct.changed.wait_for(lock, 5s, [&] { return direct.replies.size() == static_cast<size_t>(i + 1); }));
        EXPECT_EQ(direct.replies.back(),
                  (std::vector<uint8_t>{0x02, 0x80, 0, 0, data[0], data[1], data[2], static_cast<uint8_t>(i)}));
    }
    target.join();

    // Stop from inside Feed on the receive thread must not join itself.
    direct.stopInsideFeed = true;
    const uint8_t noise = 0x00;
    ASSERT_TRUE(WriteAll(pty.master, &noise, 1));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (receiver.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(receiver.Running());
    receiver.Stop();
}

}  // namespace
