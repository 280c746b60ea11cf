// The GDB remote serial protocol's packets, both ways: "$data#cs" with a
// two-digit hex checksum (the sum of the data bytes modulo 256), '}' escapes
// (the next byte XOR 0x20) for '$', '#', '}' and '*' in the data, and
// run-length encoding in replies ("X*n": X repeated n - 29 more times).
// Acknowledgements are '+' and '-'; a 0x03 byte outside a packet is an
// interrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A packet of data, escaped as needed, with its checksum.
std::string EncodeGdbPacket(const std::string& data);

// What GdbPacketReader found in the stream.
enum class GdbEvent {
    None,         // nothing complete yet
    Ack,          // '+'
    Nack,         // '-'
    Interrupt,    // 0x03 between packets
    Packet,       // a packet whose checksum checked out; Data() holds it decoded
    BadChecksum,  // a complete packet whose checksum did not; Data() holds it as read
    Oversize,     // a packet longer than the limit: dropped whole
    BadEncoding,  // a run-length or escape sequence that cannot be decoded
};

// Finds packets in a byte stream, fed in any pieces. Bytes outside packets
// other than '+', '-' and 0x03 are noise and skipped.
class GdbPacketReader {
public:
    // maxData bounds a packet's data as decoded (run-length expansion
    // included), so that a hostile peer cannot make it grow without end.
    explicit GdbPacketReader(size_t maxData = 65536) : m_maxData(maxData) {}

    // Takes bytes from data[*offset] on until an event is complete;
    // advances *offset past the bytes taken. Returns None when the bytes
    // ran out first.
    GdbEvent Next(const uint8_t* data, size_t count, size_t* offset);

    // The data of the last Packet or BadChecksum event.
    const std::string& Data() const { return m_data; }

    void Reset();

private:
    enum class State { Idle, Data, Escape, RunLength, Checksum1, Checksum2 };
    GdbEvent Complete();
    void StartPacket();

    size_t m_maxData;
    State m_state = State::Idle;
    std::string m_data;
    uint8_t m_sum = 0;
    uint8_t m_checksum = 0;
    bool m_oversize = false;
    bool m_badEncoding = false;
    bool m_checksumDigitBad = false;
};

// Hex text of bytes, two lower-case digits each.
std::string GdbHex(const uint8_t* bytes, size_t count);

// Bytes of hex text (an even number of digits, either case). Returns 0, or
// -1 when the text is not that.
int32_t GdbUnhex(const std::string& text, std::vector<uint8_t>* out);

// A reply "E NN" (or "E.text", as some servers send): its error number, or
// -1 when the reply is not an error.
int32_t GdbErrorReply(const std::string& reply);

// The features of a qSupported reply that a client needs.
struct GdbFeatures {
    size_t packetSize = 0;  // PacketSize=, in bytes; 0 when not given
    bool noAckMode = false; // QStartNoAckMode+
};

// Parses "PacketSize=4000;QStartNoAckMode+;..." (PacketSize in hex).
GdbFeatures ParseGdbFeatures(const std::string& reply);
