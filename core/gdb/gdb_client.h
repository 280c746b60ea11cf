// A client of a GDB server (OpenOCD, pyOCD, the J-Link GDB server, QEMU's
// gdbstub) that reads and writes target memory, over TCP.
//
// It connects, learns the packet size from qSupported, and turns
// acknowledgements off with QStartNoAckMode where the server offers it
// (QEMU 7.2 does not, so acks work too). Reads use 'm' in pieces of at most
// half the packet size, since the reply is hex; writes use 'X' and fall
// back to 'M' when 'X' gets an empty reply. Every packet's checksum is
// checked; a reply with a bad one is asked for again ('-') while acks are
// on, and is an error without them. An "E NN" reply fails the read with
// its number.
//
// One request at a time, synchronously, on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gdb/gdb_packet.h"

struct GdbEndpoint {
    std::string host;
    uint16_t port = 0;
};

// "gdb://HOST:PORT". Returns 0, or -1 with *error naming the part at fault.
int32_t ParseGdbEndpoint(const std::string& text, GdbEndpoint* out, std::string* error);

class GdbClient {
public:
    GdbClient() = default;
    ~GdbClient() { Close(); }
    GdbClient(const GdbClient&) = delete;
    GdbClient& operator=(const GdbClient&) = delete;

    // Connects (the name resolved once) and shakes hands. timeoutMs bounds
    // the connect and each reply. Returns 0, or -1 with *error: the
    // system's reason, "cannot resolve HOST", or what the handshake lacked.
    int32_t Connect(const GdbEndpoint& endpoint, uint32_t timeoutMs, std::string* error);
    void Close();
    bool Connected() const { return m_fd >= 0; }

    int32_t ReadMemory(uint32_t address, uint32_t size, std::vector<uint8_t>* out, std::string* error);
    int32_t WriteMemory(uint32_t address, const uint8_t* bytes, uint32_t count, std::string* error);

    // Stops the target (0x03) and waits for its stop reply; resumes it
    // ('c', no reply until it stops again).
    int32_t Halt(std::string* error);
    int32_t Resume(std::string* error);

    // Whether the target was stopped when the client connected, from the
    // reply to '?' or a stop notice sent on connecting (QEMU's gdbstub
    // stops the guest then).
    bool StoppedAtConnect() const { return m_stoppedAtConnect; }
    size_t PacketSize() const { return m_packetSize; }
    // The largest 'm' read: its reply is hex, two characters a byte.
    size_t MaxRead() const { return m_packetSize / 2 > 0 ? m_packetSize / 2 : 1; }
    bool NoAckMode() const { return m_noAck; }

    struct Counters {
        uint64_t packets = 0;
        uint64_t resends = 0;
        uint64_t badChecksums = 0;
        uint64_t errorReplies = 0;
    };
    const Counters& Count() const { return m_counters; }

private:
    // Sends data as a packet and waits for its reply packet. Returns 0, or
    // -1 with *error (no reply, a lost connection, a bad reply).
    int32_t Exchange(const std::string& data, std::string* reply, std::string* error);
    int32_t SendRaw(const std::string& bytes, std::string* error);
    // The next event from the server, waiting at most the timeout.
    GdbEvent NextEvent(std::string* error);

    int m_fd = -1;
    uint32_t m_timeoutMs = 1000;
    size_t m_packetSize = 4096;
    bool m_noAck = false;
    bool m_stoppedAtConnect = false;
    GdbPacketReader m_reader{4096};
    std::vector<uint8_t> m_buffer;  // received, not yet taken by the reader
    size_t m_taken = 0;
    Counters m_counters;
};
