// Reads of target memory through QEMU's gdbstub on the board (the guest
// stopped, as QEMU stops it for a client). gdb.bare_m_loop is the least a
// client can do: write an m packet, read until its reply's checksum, ack.
// gdb.client is GdbClient::ReadMemory doing the same reads, checking every
// checksum and decoding the hex. Both report reads_per_s for 4-byte reads
// and, in the 2k cases, bytes_per_s for 2 KiB reads.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "gdb/gdb_client.h"
#include "qemu_board.h"

namespace {

constexpr uint32_t FLASH = 0x08000000;
constexpr int READS = 3000;

// One QEMU for the run, its gdbstub on a port of its own.
uint16_t BoardPort()
{
    static QemuBoard board;
    static uint16_t port = 0;
    if (port == 0) {
        port = FreeLoopbackPort();
        board.SetGdbPort(port);
        if (board.StartPaused(BoardElfPath()) != 0)
            port = 0;
    }
    return port;
}

int ConnectRaw(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 50; ++i) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(fd);
    return -1;
}

// Reads until a '#' and the two checksum digits after it have come.
bool ReadPacket(int fd, std::string& carry)
{
    char chunk[8192];
    for (;;) {
        const size_t hash = carry.find('#');
        if (hash != std::string::npos && carry.size() >= hash + 3) {
            carry.erase(0, hash + 3);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            return false;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        carry.append(chunk, static_cast<size_t>(n));
    }
}

void BareLoop(benchmark::State& state, uint32_t size)
{
    const uint16_t port = BoardPort();
    const int fd = port ? ConnectRaw(port) : -1;
    if (fd < 0) {
        state.SkipWithError("no QEMU gdbstub");
        return;
    }
    std::string carry;
    (void)!write(fd, "+", 1);
    char request[64];
    std::snprintf(request, sizeof request, "m%x,%x", FLASH, size);
    const std::string packet = EncodeGdbPacket(request);
    // The stop notice QEMU sends as a client connects, then one warm-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)!write(fd, packet.data(), packet.size());
    ReadPacket(fd, carry);
    carry.clear();
    (void)!write(fd, "+", 1);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < READS; ++i) {
            (void)!write(fd, packet.data(), packet.size());
            if (!ReadPacket(fd, carry)) {
                state.SkipWithError("no reply");
                break;
            }
            (void)!write(fd, "+", 1);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    close(fd);
    state.counters["reads_per_s"] = READS * static_cast<double>(state.iterations()) / seconds;
    state.counters["bytes_per_s"] = READS * static_cast<double>(size) * static_cast<double>(state.iterations()) / seconds;
}

void Client(benchmark::State& state, uint32_t size)
{
    const uint16_t port = BoardPort();
    GdbClient gdb;
    std::string error;
    int tries = 0;
    while (port && gdb.Connect({"127.0.0.1", port}, 2000, &error) != 0 && ++tries < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!gdb.Connected()) {
        state.SkipWithError(("no QEMU gdbstub: " + error).c_str());
        return;
    }
    std::vector<uint8_t> bytes;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < READS; ++i) {
            if (gdb.ReadMemory(FLASH, size, &bytes, &error) != 0) {
                state.SkipWithError(error.c_str());
                break;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["reads_per_s"] = READS * static_cast<double>(state.iterations()) / seconds;
    state.counters["bytes_per_s"] = READS * static_cast<double>(size) * static_cast<double>(state.iterations()) / seconds;
}

void BM_Bare4(benchmark::State& s) { BareLoop(s, 4); }
void BM_Client4(benchmark::State& s) { Client(s, 4); }
void BM_Bare2k(benchmark::State& s) { BareLoop(s, 2048); }
void BM_Client2k(benchmark::State& s) { Client(s, 2048); }
BENCHMARK(BM_Bare4)->Name("gdb.bare_m_loop")->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Client4)->Name("gdb.client")->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare2k)->Name("gdb2k.bare_m_loop")->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Client2k)->Name("gdb2k.client")->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
