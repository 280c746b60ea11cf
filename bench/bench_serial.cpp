// The serial link on pseudo-terminals.
//
// idle.*: processor time of the whole process over a few seconds of an open
// connection with no traffic. The time column is that processor time (so
// the ratio compares processor time, not the fixed wall time), cpu_pct the
// share of one core it makes over the wall time (wall_s). baseline has
// the port open and no receive thread; comport adds the receive thread
// waiting for bytes; lost_device is the same after the other end has gone
// away and before the port is closed.
//
// roundtrip.*: one 18-byte read-memory request and its 14-byte reply, with
// the target played on the pty master by a thread. baseline uses plain
// write/poll/read on a raw descriptor; comport goes through ComPort::Write,
// the receive thread, the hand-off to the waiting thread (as the GUI's
// queued call) and the reply assembler; comport_direct feeds on the receive
// thread (as the command-line tool does).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "frames.h"
#include "pty_pair.h"
#include "protocol/frame.h"
#include "protocol/reply_assembler.h"
#include "serial/com_port.h"
#include "serial/receive_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wakes the waiting thread for each BatchParked and counts link losses.
class WaitingConsumer : public ReceiveHandOff {
public:
    explicit WaitingConsumer(ComPort* port) : m_port(port) {}
    void BatchParked() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++posted;
        changed.notify_one();
    }
    void Feed(const uint8_t* bytes, uint32_t count) override
    {
        FeedReplyBytes(&m_port->assembler, bytes, count, [this] { ++frames; });
    }
    void LinkLost(int) override { ++lost; }

    std::mutex mutex;
    std::condition_variable changed;
    int posted = 0;
    int64_t frames = 0;
    int lost = 0;

private:
    ComPort* m_port;
};

constexpr auto IDLE_WINDOW = std::chrono::seconds(3);

void MeasureIdle(benchmark::State& state, bool withThread, bool loseDevice)
{
    PtyPair pty;
    ComPort port;
    if (port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS) != 0) {
        state.SkipWithError(CommErrorText(port).c_str());
        return;
    }
    WaitingConsumer consumer(&port);
    ReceiveThread receiver;
    if (withThread && receiver.Start(&port, &consumer) != 0) {
        state.SkipWithError("receive thread did not start");
        return;
    }
    if (loseDevice) {
        pty.CloseMaster();
        std::unique_lock<std::mutex> lock(consumer.mutex);
        consumer.changed.wait_for(lock, std::chrono::seconds(5), [&] { return consumer.posted > 0; });
    }
    double share = 0;
    double wall = 0;
    for (auto _ : state) {
        const auto wallStart = Clock::now();
        const double cpuStart = ProcessCpuSeconds();
        std::this_thread::sleep_for(IDLE_WINDOW);
        const double cpu = ProcessCpuSeconds() - cpuStart;
        wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
        state.SetIterationTime(cpu);
        share = 100.0 * cpu / wall;
    }
    state.counters["cpu_pct"] = share;
    state.counters["wall_s"] = wall;
    receiver.Stop();
}

void IdleBaseline(benchmark::State& state) { MeasureIdle(state, false, false); }
void IdleComPort(benchmark::State& state) { MeasureIdle(state, true, false); }
void IdleLostDevice(benchmark::State& state) { MeasureIdle(state, true, true); }

// Answers every 18-byte request on the master with a 14-byte reply.
class Target {
public:
    explicit Target(int master) : m_master(master), m_thread([this] { Run(); }) {}
    ~Target()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void Run()
    {
        const Bytes reply = ReadReplyFrame({});
        uint8_t request[READ_REQUEST_SIZE];
        size_t have = 0;
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = read(m_master, request + have, sizeof request - have);
            if (n <= 0)
                return;
            have += static_cast<size_t>(n);
            if (have == sizeof request) {
                have = 0;
                if (write(m_master, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
                    return;
            }
        }
    }

    int m_master;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

const uint8_t* Request()
{
    static uint8_t request[READ_REQUEST_SIZE];
    BuildReadMemoryRequest(4, 0x20000100u, request);
    return request;
}

void RoundTripBaseline(benchmark::State& state)
{
    PtyPair pty;
    const int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    Target target(pty.master);
    const uint8_t* request = Request();
    for (auto _ : state) {
        if (write(fd, request, READ_REQUEST_SIZE) != READ_REQUEST_SIZE) {
            state.SkipWithError("write failed");
            break;
        }
        uint8_t reply[64];
        size_t have = 0;
        while (have < 4 + FRAME_OVERHEAD) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 1000);
            const ssize_t n = read(fd, reply + have, sizeof reply - have);
            if (n > 0)
                have += static_cast<size_t>(n);
        }
    }
    close(fd);
}

void RoundTripComPort(benchmark::State& state)
{
    PtyPair pty;
    ComPort port;
    if (port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS) != 0) {
        state.SkipWithError(CommErrorText(port).c_str());
        return;
    }
    WaitingConsumer consumer(&port);
    ReceiveThread receiver;
    receiver.Start(&port, &consumer);
    Target target(pty.master);
    const uint8_t* request = Request();
    for (auto _ : state) {
        const int64_t wanted = consumer.frames + 1;
        if (port.Write(request, READ_REQUEST_SIZE) != READ_REQUEST_SIZE) {
            state.SkipWithError("write failed");
            break;
        }
        while (consumer.frames < wanted) {
            std::unique_lock<std::mutex> lock(consumer.mutex);
            consumer.changed.wait(lock, [&] { return consumer.posted > 0; });
            --consumer.posted;
            lock.unlock();
            receiver.Deliver();
        }
    }
    receiver.Stop();
    state.counters["frames"] = static_cast<double>(consumer.frames);
}

class DirectConsumer : public ReceiveHandOff {
public:
    DirectConsumer(ComPort* port, ReceiveThread* receiver) : m_port(port), m_receiver(receiver) {}
    void BatchParked() override { m_receiver->Deliver(); }
    void Feed(const uint8_t* bytes, uint32_t count) override
    {
        FeedReplyBytes(&m_port->assembler, bytes, count, [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++frames;
            changed.notify_one();
        });
    }
    void LinkLost(int) override {}

    std::mutex mutex;
    std::condition_variable changed;
    int64_t frames = 0;

private:
    ComPort* m_port;
    ReceiveThread* m_receiver;
};

void RoundTripComPortDirect(benchmark::State& state)
{
    PtyPair pty;
    ComPort port;
    if (port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS) != 0) {
        state.SkipWithError(CommErrorText(port).c_str());
        return;
    }
    ReceiveThread receiver;
    DirectConsumer consumer(&port, &receiver);
    receiver.Start(&port, &consumer);
    Target target(pty.master);
    const uint8_t* request = Request();
    int64_t wanted = 0;
    for (auto _ : state) {
        ++wanted;
        if (port.Write(request, READ_REQUEST_SIZE) != READ_REQUEST_SIZE) {
            state.SkipWithError("write failed");
            break;
        }
        std::unique_lock<std::mutex> lock(consumer.mutex);
        consumer.changed.wait(lock, [&] { return consumer.frames >= wanted; });
    }
    receiver.Stop();
}

}  // namespace

BENCHMARK(IdleBaseline)->Name("idle.baseline")->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(IdleComPort)->Name("idle.comport")->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(IdleLostDevice)->Name("idle.lost_device")->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(RoundTripBaseline)->Name("roundtrip.baseline")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RoundTripComPort)->Name("roundtrip.comport")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RoundTripComPortDirect)->Name("roundtrip.comport_direct")->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
