// A pseudo-terminal owned by the test: the master plays the target's wire,
// the slave's path is what the program under test opens as its port.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

enum class PtyMode {
    AsCreated,  // cooked, as openpty leaves it: echo, CR/NL changes, flow control
    Raw,        // every byte passes unchanged and nothing is echoed to the master
};

struct PtyPair {
    int master = -1;  // non-blocking
    int slave = -1;   // the test's own descriptor: the master never sees a hang-up
    std::string path;

    explicit PtyPair(PtyMode mode = PtyMode::AsCreated)
    {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            master = slave = -1;
            return;
        }
        termios raw{};
        if (mode == PtyMode::Raw && tcgetattr(slave, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(slave, TCSANOW, &raw);
        }
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        path = name;
    }
    ~PtyPair()
    {
        CloseMaster();
        if (slave >= 0)
            close(slave);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool IsOpen() const { return master >= 0 && !path.empty(); }

    // A pulled adapter, as the port sees it.
    void CloseMaster()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
};

// Writes everything, waiting up to ten seconds at a time for room (a slow
// reader); false on an error or when no room came.
inline bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd room{fd, POLLOUT, 0};
            if (poll(&room, 1, 10000) <= 0)
                return false;
            continue;
        }
        if (n < 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline bool WriteAll(int fd, const std::vector<uint8_t>& data) { return WriteAll(fd, data.data(), data.size()); }

// Reads until size bytes have come or timeout has passed; returns what came.
inline std::vector<uint8_t> ReadFor(int fd, size_t size, std::chrono::milliseconds timeout)
{
    std::vector<uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        uint8_t buffer[4096];
        const size_t want = std::min(sizeof buffer, size - out.size());
        const ssize_t n = read(fd, buffer, want);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

// The bytes already waiting, without waiting for more.
inline std::vector<uint8_t> ReadAvailable(int fd)
{
    std::vector<uint8_t> out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
            return out;
        uint8_t buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return out;
        out.insert(out.end(), buffer, buffer + n);
    }
}

// A stream whose every prefix is distinct from its shifts, so that a lost,
// doubled or reordered byte shows up.
inline std::vector<uint8_t> Pattern(size_t size, size_t offset = 0)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        const size_t k = i + offset;
        bytes[i] = static_cast<uint8_t>(k * 131 + (k >> 8) * 7 + (k >> 16));
    }
    return bytes;
}
