// The reference responder itself playing the target on a real
// pseudo-terminal: a thread feeds every byte from the master side to the
// responder and answers after a short pause, noting any byte that arrives
// while a reply is still due (a second request on the line).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/frame.h"
#include "responder.h"

using Bytes = std::vector<uint8_t>;

constexpr uint32_t PEER_RAM = 0x20000000;
constexpr uint32_t PEER_RAM_SIZE = 256;
constexpr uint32_t PEER_WRITABLE = PEER_RAM + 0x40;  // [PEER_RAM + 0x40, PEER_RAM + 0x80) may be written
constexpr uint32_t PEER_WRITABLE_SIZE = 0x40;

enum class PeerMode {
    Responder,    // the reference responder with writes on
    NoWrites,     // the reference responder serving reads only
    WrongLength,  // write requests answered with a 6-byte payload
    LateWrites,   // the reference responder, answering writes only after LATE_WRITE_MS
};

constexpr int LATE_WRITE_MS = 150;

class ResponderPeer {
public:
    explicit ResponderPeer(PeerMode mode) : mode_(mode)
    {
        for (uint32_t i = 0; i < PEER_RAM_SIZE; ++i)
            ram_[i] = static_cast<uint8_t>(i * 3 + 1);
        termios raw{};
        cfmakeraw(&raw);
        char name[128] = {};
        if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
            return;
        path_ = name;
        stop_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { Run(); });
    }
    ~ResponderPeer()
    {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            (void)!write(stop_, &one, sizeof one);
            thread_.join();
        }
        for (int fd : {master_, slave_, stop_})
            if (fd >= 0)
                close(fd);
    }

    const std::string& Path() const { return path_; }
    bool Overlapped() const { return overlapped_.load(); }
    Bytes Ram(uint32_t offset, uint32_t size)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return Bytes(ram_ + offset, ram_ + offset + size);
    }

private:
    static const uint8_t* Memory(void* self, uint32_t address, uint32_t count)
    {
        auto* p = static_cast<ResponderPeer*>(self);
        if (address < PEER_RAM || address - PEER_RAM > PEER_RAM_SIZE || count > PEER_RAM_SIZE - (address - PEER_RAM))
            return nullptr;
        return p->ram_ + (address - PEER_RAM);
    }
    static void Send(void* self, const uint8_t* bytes, uint32_t count)
    {
        auto* p = static_cast<ResponderPeer*>(self);
        p->reply_.insert(p->reply_.end(), bytes, bytes + count);
    }
    static void Store(void* self, uint32_t address, const uint8_t* bytes, uint32_t count)
    {
        auto* p = static_cast<ResponderPeer*>(self);
        std::memcpy(p->ram_ + (address - PEER_RAM), bytes, count);
    }

    void Run()
    {
        responder_parser parser;
        responder_parser_reset(&parser);
        const responder_port port{&Send, &Memory, this};
        const responder_region region{PEER_WRITABLE, PEER_WRITABLE_SIZE};
        const responder_writes writes{&region, 1, &Store, this};
        for (;;) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || fds[1].revents)
                return;
            uint8_t buffer[1024];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            for (ssize_t i = 0; i < n; ++i) {
                responder_request request;
                int found;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    found = responder_parser_feed_frame(&parser, buffer[i], &request);
                    if (found == RESPONDER_READ_FRAME)
                        responder_send_reply(&port, &request);
                    else if (found == RESPONDER_WRITE_FRAME &&
                             (mode_ == PeerMode::Responder || mode_ == PeerMode::LateWrites))
                        responder_answer_write(&parser, &port, &writes);
                    else if (found == RESPONDER_WRITE_FRAME && mode_ == PeerMode::WrongLength) {
                        const uint8_t payload[6] = {0x03, 0x80, parser.payload[2], parser.payload[3], 0, 0};
                        uint8_t frame[16];
                        BuildFrame(payload, 6, frame, sizeof frame);
                        reply_.assign(frame, frame + sizeof frame);
                    }
                }
                if (reply_.empty())
                    continue;
                // Anything sent meanwhile waits in the terminal, and is
                // answered in order after this reply.
                if (found == RESPONDER_WRITE_FRAME && mode_ == PeerMode::LateWrites) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(LATE_WRITE_MS));
                    (void)!write(master_, reply_.data(), reply_.size());
                    reply_.clear();
                    continue;
                }
                // A request that is still being answered must be the only one
                // the tool has sent: nothing else may come in the meantime.
                if (i + 1 < n)
                    overlapped_ = true;
                pollfd wait = {master_, POLLIN, 0};
                if (poll(&wait, 1, 3) > 0)
                    overlapped_ = true;
                (void)!write(master_, reply_.data(), reply_.size());
                reply_.clear();
            }
        }
    }

    PeerMode mode_;
    uint8_t ram_[PEER_RAM_SIZE];
    std::mutex mutex_;
    Bytes reply_;
    std::atomic<bool> overlapped_{false};
    int master_ = -1, slave_ = -1, stop_ = -1;
    std::string path_;
    std::thread thread_;
};

