#include "sim_server.h"

#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "line_pacer.h"
#include "pty_link.h"
#include "sim_target.h"

namespace {

using Clock = std::chrono::steady_clock;

// Replies nobody reads pile up in the pty; past this much the simulator
// drops new ones instead of growing without bound.
constexpr size_t MAX_PENDING_BYTES = 1 << 20;

// How long to leave the master alone after it reported a hang-up. Without
// a pause, poll() would report the hang-up again at once, forever.
constexpr auto HANGUP_RETRY = std::chrono::milliseconds(50);

// After a client's close, how often and how long to look again for the
// lock that kept its exclusive flag (see ReleaseAbandonedExclusive).
constexpr auto EXCLUSIVE_RECHECK = std::chrono::milliseconds(5);
constexpr int EXCLUSIVE_RECHECKS = 40;

// Within this much of a paced deadline the loop spins instead of sleeping:
// a sleep may overshoot by tens of microseconds, a spin by a poll() call.
constexpr auto SPIN_BEFORE = std::chrono::microseconds(300);

// A paced reply goes out in pieces of at most this many bytes, each written
// when its last byte would have crossed the line.
constexpr size_t PACED_PIECE = 32;

// A paced step that runs late (a late wake-up, a busy machine) starts its
// bytes at the time it was due rather than when it ran, so that lateness
// does not add up along a request and its reply; but never more than this
// far back, so that a long stall does not end in a burst faster than the
// line.
constexpr auto MAX_CATCH_UP = std::chrono::milliseconds(2);

// How late each paced write was against its time on the line, in whole
// microseconds: a histogram, so that the report can give the median and the
// 99th percentile of a long run without keeping every value.
class Lateness {
public:
    void Add(Clock::duration late)
    {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(late).count();
        const size_t bucket = static_cast<size_t>(std::clamp<int64_t>(us, 0, BUCKETS - 1));
        ++counts_[bucket];
        ++total_;
        largest_ = std::max<int64_t>(largest_, us);
    }
    void Report(FILE* out) const
    {
        std::fprintf(out, "tavrin-sim: pacing: %llu paced writes, late by median %lld us, 99th percentile %lld us, "
                          "largest %lld us\n",
                     static_cast<unsigned long long>(total_), Percentile(0.5), Percentile(0.99),
                     static_cast<long long>(largest_));
    }

private:
    static constexpr int64_t BUCKETS = 100000;  // 0.1 s; later ones count in the last
    long long Percentile(double share) const
    {
        if (total_ == 0)
            return 0;
        const uint64_t rank = static_cast<uint64_t>(share * static_cast<double>(total_ - 1));
        uint64_t seen = 0;
        for (size_t i = 0; i < counts_.size(); ++i) {
            seen += counts_[i];
            if (seen > rank)
                return static_cast<long long>(i);
        }
        return BUCKETS - 1;
    }
    std::vector<uint64_t> counts_ = std::vector<uint64_t>(BUCKETS, 0);
    uint64_t total_ = 0;
    int64_t largest_ = 0;
};

struct Pending {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
    size_t written = 0;
    size_t pieceLeft = 0;           // paced: bytes of the current piece still to write
    Clock::time_point pieceAt{};    // paced: when they may be written
    bool lateNoted = false;         // paced: the current piece's lateness is counted
};

// Request bytes on their way over a paced line.
struct Incoming {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
};

class Server {
public:
    Server(SimTarget& target, PtyLink& link, const ServerOptions& options, int signalFd)
        : target_(target), link_(link), options_(options), signalFd_(signalFd),
          inbound_(options.lineRate, options.lineBitsPerByte), outbound_(options.lineRate, options.lineBitsPerByte)
    {
    }
    int Run();
    void ReportPacing() const
    {
        if (options_.pacingReport && outbound_.Paced())
            lateness_.Report(stderr);
    }

private:
    int StartTimer();
    // Queues the target's replies as made at the time from.
    void Enqueue(std::vector<OutgoingChunk>& chunks, Clock::time_point from);
    void ReadRequests();
    void TakeArrived();
    void WriteDue();
    Clock::time_point NextWake(Clock::time_point now) const;
    void NoteHangUp() { quietUntil_ = Clock::now() + HANGUP_RETRY; }
    void CheckExclusive();

    SimTarget& target_;
    PtyLink& link_;
    ServerOptions options_;
    int signalFd_;
    int timerFd_ = -1;
    std::deque<Pending> pending_;
    size_t pendingBytes_ = 0;
    bool warnedFull_ = false;
    bool blockedOnWrite_ = false;
    Clock::time_point lastDue_{};
    Clock::time_point quietUntil_{};
    int rechecksLeft_ = 0;
    Clock::time_point recheckAt_{};
    LinePacer inbound_;
    LinePacer outbound_;
    std::deque<Incoming> arriving_;
    Lateness lateness_;
};

void Server::CheckExclusive()
{
    if (ReleaseAbandonedExclusive(&link_) != -1 || --rechecksLeft_ <= 0) {
        rechecksLeft_ = 0;
        return;
    }
    recheckAt_ = Clock::now() + EXCLUSIVE_RECHECK;
}

int Server::StartTimer()
{
    if (options_.tickMs == 0)
        return 0;
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd_ < 0)
        return -1;
    itimerspec period{};
    period.it_interval.tv_sec = options_.tickMs / 1000;
    period.it_interval.tv_nsec = static_cast<long>(options_.tickMs % 1000) * 1000000L;
    period.it_value = period.it_interval;
    return timerfd_settime(timerFd_, 0, &period, nullptr);
}

void Server::Enqueue(std::vector<OutgoingChunk>& chunks, Clock::time_point now)
{
    for (OutgoingChunk& c : chunks) {
        if (pendingBytes_ + c.bytes.size() > MAX_PENDING_BYTES) {
            if (!warnedFull_)
                std::fprintf(stderr, "tavrin-sim: nobody reads the port; dropping replies\n");
            warnedFull_ = true;
            continue;
        }
        warnedFull_ = false;
        // Each chunk waits its delay after the one before it, or after now
        // when the line has been idle.
        lastDue_ = std::max(lastDue_, now) + std::chrono::milliseconds(c.afterMs);
        pendingBytes_ += c.bytes.size();
        pending_.push_back({lastDue_, std::move(c.bytes), 0});
    }
    chunks.clear();
}

void Server::ReadRequests()
{
    uint8_t buffer[4096];
    std::vector<OutgoingChunk> chunks;
    for (;;) {
        const ssize_t n = read(link_.master, buffer, sizeof buffer);
        if (n > 0 && inbound_.Paced()) {
            // The target sees the bytes only once the line has carried them.
            const Clock::time_point due = inbound_.Carry(Clock::now(), static_cast<size_t>(n));
            arriving_.push_back({due, std::vector<uint8_t>(buffer, buffer + n)});
            continue;
        }
        if (n > 0) {
            target_.Receive(buffer, static_cast<size_t>(n), chunks);
            Enqueue(chunks, Clock::now());
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EIO: no slave is open any more; EAGAIN: drained.
        if (n < 0 && errno == EIO)
            NoteHangUp();
        return;
    }
}

void Server::TakeArrived()
{
    std::vector<OutgoingChunk> chunks;
    Clock::time_point now = Clock::now();
    while (!arriving_.empty() && arriving_.front().due <= now) {
        const Incoming in = std::move(arriving_.front());
        arriving_.pop_front();
        target_.Receive(in.bytes.data(), in.bytes.size(), chunks);
        // The target answers when the request's last byte is through.
        Enqueue(chunks, std::max(in.due, now - MAX_CATCH_UP));
        now = Clock::now();
    }
}

void Server::WriteDue()
{
    blockedOnWrite_ = false;
    while (!pending_.empty()) {
        Pending& p = pending_.front();
        const Clock::time_point now = Clock::now();
        if (p.due > now)
            return;
        size_t length = p.bytes.size() - p.written;
        if (outbound_.Paced()) {
            if (p.pieceLeft == 0) {
                p.pieceLeft = std::min(PACED_PIECE, length);
                p.pieceAt = outbound_.Carry(std::max(p.due, now - MAX_CATCH_UP), p.pieceLeft);
            }
            if (p.pieceAt > now)
                return;
            length = p.pieceLeft;
            if (!p.lateNoted) {
                lateness_.Add(now - p.pieceAt);
                p.lateNoted = true;
            }
        }
        const ssize_t n = write(link_.master, p.bytes.data() + p.written, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                blockedOnWrite_ = true;
            else if (errno == EIO)
                NoteHangUp();
            return;
        }
        p.written += static_cast<size_t>(n);
        if (outbound_.Paced()) {
            p.pieceLeft -= static_cast<size_t>(n);
            if (p.pieceLeft == 0)
                p.lateNoted = false;
        }
        if (p.written < p.bytes.size())
            continue;
        pendingBytes_ -= p.bytes.size();
        pending_.pop_front();
    }
}

Clock::time_point Server::NextWake(Clock::time_point now) const
{
    Clock::time_point wake = Clock::time_point::max();
    if (!pending_.empty() && !blockedOnWrite_) {
        const Pending& p = pending_.front();
        wake = p.pieceLeft > 0 ? p.pieceAt : p.due;
    }
    if (!arriving_.empty())
        wake = std::min(wake, arriving_.front().due);
    if (quietUntil_ > now)
        wake = std::min(wake, quietUntil_);
    if (rechecksLeft_ > 0)
        wake = std::min(wake, recheckAt_);
    return wake;
}

int Server::Run()
{
    // A paced line wakes at its deadlines to the microsecond, not within the
    // default 50 us of timer slack.
    if (inbound_.Paced())
        prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    if (StartTimer() != 0) {
        std::fprintf(stderr, "tavrin-sim: timer: %s\n", std::strerror(errno));
        return -1;
    }
    for (;;) {
        const Clock::time_point now = Clock::now();
        pollfd fds[5];
        nfds_t count = 0;
        fds[count++] = {signalFd_, POLLIN, 0};
        const nfds_t watchAt = link_.clientWatch >= 0 ? count++ : 0;
        if (link_.clientWatch >= 0)
            fds[watchAt] = {link_.clientWatch, POLLIN, 0};
        const nfds_t timerAt = timerFd_ >= 0 ? count++ : 0;
        if (timerFd_ >= 0)
            fds[timerAt] = {timerFd_, POLLIN, 0};
        const nfds_t stdinAt = options_.untilStdinEof ? count++ : 0;
        if (options_.untilStdinEof)
            fds[stdinAt] = {STDIN_FILENO, POLLIN, 0};
        const bool quiet = quietUntil_ > now;
        const nfds_t masterAt = quiet ? 0 : count++;
        if (!quiet)
            fds[masterAt] = {link_.master, static_cast<short>(POLLIN | (blockedOnWrite_ ? POLLOUT : 0)), 0};

        // Sleep until shortly before the next deadline, then spin up to it.
        const Clock::time_point wake = NextWake(now);
        timespec limit{};
        timespec* timeout = nullptr;
        if (wake != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now);
            const bool paced = inbound_.Paced() && left <= SPIN_BEFORE;
            const auto sleep = paced ? std::chrono::nanoseconds(0)
                                     : std::max(std::chrono::nanoseconds(0),
                                                inbound_.Paced() ? left - SPIN_BEFORE : left);
            limit.tv_sec = static_cast<time_t>(sleep.count() / 1000000000);
            limit.tv_nsec = static_cast<long>(sleep.count() % 1000000000);
            timeout = &limit;
        }
        const int ready = ppoll(fds, count, timeout, nullptr);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "tavrin-sim: poll: %s\n", std::strerror(errno));
            return -1;
        }
        if (ready > 0 && fds[0].revents)
            return 0;
        if (options_.untilStdinEof && ready > 0 && fds[stdinAt].revents) {
            char discard[256];
            const ssize_t n = read(STDIN_FILENO, discard, sizeof discard);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return 0;
        }
        if (link_.clientWatch >= 0 && ready > 0 && (fds[watchAt].revents & POLLIN)) {
            rechecksLeft_ = EXCLUSIVE_RECHECKS;
            CheckExclusive();
        } else if (rechecksLeft_ > 0 && Clock::now() >= recheckAt_) {
            CheckExclusive();
        }
        if (timerFd_ >= 0 && ready > 0 && (fds[timerAt].revents & POLLIN)) {
            uint64_t expirations = 0;
            if (read(timerFd_, &expirations, sizeof expirations) == sizeof expirations) {
                // After a long stall (a stopped process) catch up at most a minute.
                const uint64_t ticks = std::min<uint64_t>(expirations * options_.tickMs, 60000);
                target_.Advance(static_cast<uint32_t>(ticks));
            }
        }
        if (!quiet && ready > 0) {
            const short revents = fds[masterAt].revents;
            if (revents & POLLIN)
                ReadRequests();
            if (revents & POLLOUT)
                blockedOnWrite_ = false;
            if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLIN))
                NoteHangUp();
        }
        TakeArrived();
        if (quietUntil_ <= Clock::now())
            WriteDue();
    }
}

}  // namespace

int TakeTerminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        return -1;
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

int RunServer(SimTarget& target, PtyLink& link, const ServerOptions& options, int signalFd)
{
    Server server(target, link, options, signalFd);
    const int result = server.Run();
    server.ReportPacing();
    return result;
}
