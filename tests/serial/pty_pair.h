// A pseudo-terminal owned by the test: the master plays the target, the slave
// path is what ComPort opens by name.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct PtyPair {
    int master = -1;
    int slave = -1;  // the test's own descriptor, kept so the path stays valid
    std::string path;

    PtyPair()
    {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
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

    void CloseMaster()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
};

inline bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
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
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n <= 0)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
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
