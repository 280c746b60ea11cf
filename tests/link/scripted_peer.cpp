/*
 * Plays a memory target on a pseudo-terminal so that link code can be run against real
 * descriptors. The constructor opens the pair and starts a thread in Run, which cuts requests out
 * of the byte stream, records each one, and writes back the chunks the script returns. The test's
 * thread and Run share the master descriptor and the request list under one mutex. The reply
 * helpers compute their data from the address alone, so a test can work out the expected bytes
 * itself.
 */
#include "scripted_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "protocol/frame.h"

uint8_t PeerByte(uint32_t a)
{
    // The sum is cut to its low byte: 0x1000 gives 0x7000 + 16 * 13 + 0, hence 0xD0, and 0x1001
    // gives 0xD7.
    return static_cast<uint8_t>(a * 7 + (a >> 8) * 13 + (a >> 16));
}

Bytes PeerBytes(uint32_t address, uint32_t size)
{
    Bytes out(size);
    for (uint32_t i = 0; i < size; ++i)
        out[i] = PeerByte(address + i);
    return out;
}

Bytes ReplyFrameFor(const Bytes& data)
{
    Bytes payload = {0x02, 0x80, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
    payload.insert(payload.end(), data.begin(), data.end());
    Bytes frame(payload.size() + FRAME_OVERHEAD);
    BuildFrame(payload.data(), static_cast<int>(payload.size()), frame.data(), static_cast<int>(frame.size()));
    return frame;
}

Bytes GoodReply(const PeerRequest& r)
{
    return ReplyFrameFor(PeerBytes(r.address, r.size));
}

ScriptedPeer::ScriptedPeer(PeerScript script) : script_(std::move(script))
{
    // Raw mode keeps the terminal layer from echoing or translating the binary frames.
    termios raw{};
    cfmakeraw(&raw);
    char name[128] = {};
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
        // With no thread started, Ready() is false and the destructor has nothing to join or
        // close.
        master_ = slave_ = -1;
        return;
    }
    path_ = name;
    stop_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!write(stop_, &one, sizeof one);
        // Joined before the descriptors are closed, since Run still polls them until it sees the
        // eventfd.
        thread_.join();
    }
    for (int fd : {master_, slave_, stop_}) {
        if (fd >= 0)
            close(fd);
    }
}

std::vector<PeerRequest> ScriptedPeer::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void ScriptedPeer::Inject(const Bytes& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    (void)!write(master_, bytes.data(), bytes.size());
}

void ScriptedPeer::HangUp()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The slave the peer holds keeps the line up; both go, as when a USB
    // adapter is pulled.
    close(slave_);
    slave_ = -1;
    close(master_);
    master_ = -1;
}

// Requests are 18 bytes from their magic on; the peer looks for the magic
// and takes the fixed-size request behind it.
void ScriptedPeer::Run()
{
    Bytes pending;
    int index = 0;
    for (;;) {
        int master;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            master = master_;
        }
        if (master < 0)
            return;
        pollfd fds[2] = {{master, POLLIN, 0}, {stop_, POLLIN, 0}};
        // The 50 ms limit brings the loop round to read master_ again, so a hang-up is noticed
        // even when no bytes arrive.
        if (poll(fds, 2, 50) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        uint8_t buffer[1024];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        pending.insert(pending.end(), buffer, buffer + n);
        for (;;) {
            size_t start = 0;
            while (start + 4 <= pending.size() &&
                   !(pending[start] == 0x75 && pending[start + 1] == 0x43 && pending[start + 2] == 0x50 &&
                     pending[start + 3] == 0x72))
                ++start;
            // Without a match up to three trailing bytes stay, so a magic split between two reads
            // is still found.
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(start));
            if (pending.size() < READ_REQUEST_SIZE)
                break;
            PeerRequest r;
            r.size = static_cast<uint16_t>(pending[10] | pending[11] << 8);
            // Little-endian: 00 10 00 20 is 0x20001000. The top byte is widened to unsigned first,
            // as shifting it as an int could reach the sign bit.
            r.address = static_cast<uint32_t>(pending[12] | pending[13] << 8 | pending[14] << 16) |
                        static_cast<uint32_t>(pending[15]) << 24;
            r.index = index++;
            pending.erase(pending.begin(), pending.begin() + READ_REQUEST_SIZE);
            {
                // Recorded before the script runs, so requests left unanswered are listed too.
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(r);
            }
            for (const PeerChunk& c : script_(r)) {
                if (c.delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
                // Locked only after the pause, and master_ checked again, because HangUp may have
                // closed it meanwhile.
                std::lock_guard<std::mutex> lock(mutex_);
                if (master_ >= 0 && !c.bytes.empty())
                    (void)!write(master_, c.bytes.data(), c.bytes.size());
            }
        }
    }
}
