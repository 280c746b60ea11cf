// tavrin-sim --line-rate through a real pseudo-terminal: a reply comes no
// sooner than the line would carry the request and the reply, and with
// --pacing-report the simulator accounts for every paced write it made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "child_process.h"
#include "protocol/frame.h"

namespace {

int OpenRaw(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Writes one read request for size bytes and reads its whole reply; returns
// the round trip in microseconds, or -1.
double RoundTripUs(int fd, uint16_t size)
{
    uint8_t request[READ_REQUEST_SIZE];
    BuildReadMemoryRequest(size, 0x20000000, request);
    const auto start = std::chrono::steady_clock::now();
    if (write(fd, request, sizeof request) != static_cast<ssize_t>(sizeof request))
        return -1;
    size_t got = 0;
    const size_t want = size + 4u + FRAME_OVERHEAD;
    while (got < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return -1;
        uint8_t buffer[1024];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return -1;
        got += static_cast<size_t>(n);
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

std::string ReadAll(int fd)
{
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[512];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

TEST(PacedLine, RepliesComeNoSoonerThanTheLineCarriesThem)
{
    struct Case {
        uint32_t rate;
        uint32_t bits;
        uint16_t size;  // the reply: size + 14 bytes; the request 18
    };
    const Case cases[] = {{9600, 10, 4}, {19200, 12, 4}, {115200, 10, 508}};
    for (const Case& c : cases) {
        SimProcess sim({"--tick-ms", "0", "--line-rate", std::to_string(c.rate), "--line-bits",
                        std::to_string(c.bits)},
                       DemoElfPath());
        ASSERT_FALSE(sim.Port().empty());
        const int fd = OpenRaw(sim.Port());
        ASSERT_GE(fd, 0);
        const double lineUs = (18.0 + c.size + 14.0) * c.bits * 1e6 / c.rate;
        for (int i = 0; i < 3; ++i) {
            const double us = RoundTripUs(fd, c.size);
            ASSERT_GT(us, 0) << c.rate << " baud: no reply";
            EXPECT_GE(us, lineUs) << c.rate << " baud, " << c.bits << " bits, " << c.size << " bytes";
        }
        close(fd);
    }
}

// The report counts one write per piece of at most 32 bytes of each reply,
// and every lateness it gives is a time, in order.
TEST(PacedLine, ReportAccountsForEveryPacedWrite)
{
    char path[] = "/tmp/tavrin-paced-report-XXXXXX";
    const int err = mkstemp(path);
    ASSERT_GE(err, 0);
    unlink(path);
    constexpr int kReads = 5;
    {
        SimProcess sim({"--tick-ms", "0", "--line-rate", "115200", "--pacing-report"}, DemoElfPath(), err);
        ASSERT_FALSE(sim.Port().empty());
        const int fd = OpenRaw(sim.Port());
        ASSERT_GE(fd, 0);
        for (int i = 0; i < kReads; ++i)
            ASSERT_GT(RoundTripUs(fd, 4), 0);    // an 18-byte reply: one piece
        ASSERT_GT(RoundTripUs(fd, 100), 0);      // 114 bytes: four pieces
        close(fd);
        EXPECT_EQ(sim.Terminate(SIGTERM), 0);
    }
    const std::string text = ReadAll(err);
    close(err);
    unsigned long long writes = 0;
    long long median = -1, p99 = -1, largest = -1;
    const size_t at = text.find("tavrin-sim: pacing: ");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + at,
                          "tavrin-sim: pacing: %llu paced writes, late by median %lld us, 99th percentile %lld us, "
                          "largest %lld us",
                          &writes, &median, &p99, &largest),
              4)
        << text;
    EXPECT_EQ(writes, kReads + 4u);
    EXPECT_GE(median, 0);
    EXPECT_LE(median, p99);
    EXPECT_LE(p99, largest);
}

TEST(PacedLine, NoReportUnlessAskedFor)
{
    char path[] = "/tmp/tavrin-paced-quiet-XXXXXX";
    const int err = mkstemp(path);
    ASSERT_GE(err, 0);
    unlink(path);
    {
        SimProcess sim({"--tick-ms", "0", "--line-rate", "115200"}, DemoElfPath(), err);
        ASSERT_FALSE(sim.Port().empty());
        const int fd = OpenRaw(sim.Port());
        ASSERT_GE(fd, 0);
        ASSERT_GT(RoundTripUs(fd, 4), 0);
        close(fd);
        EXPECT_EQ(sim.Terminate(SIGTERM), 0);
    }
    EXPECT_EQ(ReadAll(err).find("pacing"), std::string::npos);
    close(err);
}

}  // namespace
