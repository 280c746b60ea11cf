/*
 * Turns request text into framed, checksummed packets and a received byte stream back into events
 * and decoded data. GdbPacketReader is a state machine: Next takes bytes and moves m_state from
 * Idle through Data to the two checksum digits, where Complete picks the event. Its state survives
 * between calls, so a packet may be split at any byte. The free functions at the end interpret the
 * decoded text of replies.
 */
#include "gdb/gdb_packet.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint8_t ESCAPE = '}';
constexpr uint8_t RUN = '*';
constexpr uint8_t INTERRUPT = 0x03;

int HexDigit(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char DIGITS[] = "0123456789abcdef";

}  // namespace

// The checksum covers the bytes as sent, after escaping: "}" goes out as '}' and ']', 0x7d + 0x5d
// = 0xda, so the packet is "$}]#da".
std::string EncodeGdbPacket(const std::string& data)
{
    std::string out;
    out.reserve(data.size() + 4);
    out += '$';
    uint8_t sum = 0;
    for (const char ch : data) {
        const auto c = static_cast<uint8_t>(ch);
        if (c == '$' || c == '#' || c == ESCAPE || c == RUN) {
            out += static_cast<char>(ESCAPE);
            out += static_cast<char>(c ^ 0x20);
            sum = static_cast<uint8_t>(sum + ESCAPE + (c ^ 0x20));
        } else {
            out += ch;
            sum = static_cast<uint8_t>(sum + c);
        }
    }
    out += '#';
    out += DIGITS[sum >> 4];
    out += DIGITS[sum & 0xF];
    return out;
}

void GdbPacketReader::StartPacket()
{
    m_state = State::Data;
    m_data.clear();
    m_sum = 0;
    m_checksum = 0;
    m_oversize = false;
    m_badEncoding = false;
    m_checksumDigitBad = false;
}

void GdbPacketReader::Reset()
{
    StartPacket();
    m_state = State::Idle;
}

// The order of the tests matters. A wrong checksum outranks a bad encoding because a damaged byte
// may be what broke the run length, and the client can ask for such a packet again. Oversize comes
// first, since the data was cut and is of no use either way.
GdbEvent GdbPacketReader::Complete()
{
    m_state = State::Idle;
    if (m_oversize) {
        m_data.clear();
        return GdbEvent::Oversize;
    }
    if (m_checksumDigitBad || m_sum != m_checksum)
        return GdbEvent::BadChecksum;
    if (m_badEncoding) {
        m_data.clear();
        return GdbEvent::BadEncoding;
    }
    return GdbEvent::Packet;
}

// Returns at the first event, so the caller calls again with the same *offset until it reaches
// count. Noise in Idle is consumed without an event.
GdbEvent GdbPacketReader::Next(const uint8_t* data, size_t count, size_t* offset)
{
    while (*offset < count) {
        const uint8_t c = data[(*offset)++];
        switch (m_state) {
        case State::Idle:
            if (c == '$') {
                StartPacket();
            } else if (c == '+') {
                return GdbEvent::Ack;
            } else if (c == '-') {
                return GdbEvent::Nack;
            } else if (c == INTERRUPT) {
                return GdbEvent::Interrupt;
            }
            break;
        case State::Data:
            // The bulk of a reply is plain characters: taken as a run.
            if (c != '#' && c != '$' && c != ESCAPE && c != RUN) {
                size_t end = *offset;
                uint8_t sum = static_cast<uint8_t>(m_sum + c);
                while (end < count && data[end] != '#' && data[end] != '$' && data[end] != ESCAPE && data[end] != RUN)
                    sum = static_cast<uint8_t>(sum + data[end++]);
                m_sum = sum;
                const size_t run = end - *offset + 1;
                // With m_maxData 4, "abcdef" is a run of 6 with room for 4: four characters are
                // kept and m_oversize is set. Parsing still goes on to the checksum, so the rest
                // of the packet is not mistaken for acknowledgements.
                const size_t room = m_maxData - std::min(m_maxData, m_data.size());
                if (run > room)
                    m_oversize = true;
                m_data.append(reinterpret_cast<const char*>(data + *offset - 1), std::min(run, room));
                *offset = end;
                break;
            }
            if (c == '#') {
                m_state = State::Checksum1;
                break;
            }
            if (c == '$') {  // a packet cut short: start again with this one
                StartPacket();
                break;
            }
            m_sum = static_cast<uint8_t>(m_sum + c);
            if (c == ESCAPE) {
                m_state = State::Escape;
            } else if (c == RUN) {
                m_state = State::RunLength;
            } else if (m_data.size() < m_maxData) {
                m_data += static_cast<char>(c);
            } else {
                m_oversize = true;
            }
            break;
        case State::Escape:
            // The sum takes the byte as received; the XOR applies only to the stored character.
            m_sum = static_cast<uint8_t>(m_sum + c);
            if (m_data.size() < m_maxData)
                m_data += static_cast<char>(c ^ 0x20);
            else
                m_oversize = true;
            m_state = State::Data;
            break;
        case State::RunLength: {
            m_sum = static_cast<uint8_t>(m_sum + c);
            m_state = State::Data;
            // The count byte is 29 + repeats, printable and never '#' or '$'.
            if (m_data.empty() || c < 29 + 3 || c > 126 || c == '#' || c == '$') {
                m_badEncoding = true;
                break;
            }
            // In "0* " the count byte is a space, 32, so '0' is repeated 3 more times and the data
            // reads "0000". The highest count byte, 126, gives 97 repeats.
            const size_t repeats = c - 29u;
            if (m_data.size() + repeats > m_maxData) {
                m_oversize = true;
                break;
            }
            m_data.append(repeats, m_data.back());
            break;
        }
        case State::Checksum1:
        case State::Checksum2: {
            const int d = HexDigit(c);
            // A bad digit counts as 0 and is remembered in the flag, so both checksum characters
            // are consumed before the packet is judged.
            m_checksumDigitBad |= d < 0;
            m_checksum = static_cast<uint8_t>(m_checksum << 4 | (d < 0 ? 0 : d));
            if (m_state == State::Checksum1) {
                m_state = State::Checksum2;
                break;
            }
            return Complete();
        }
        }
    }
    return GdbEvent::None;
}

std::string GdbHex(const uint8_t* bytes, size_t count)
{
    std::string out(count * 2, '0');
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = DIGITS[bytes[i] >> 4];
        out[2 * i + 1] = DIGITS[bytes[i] & 0xF];
    }
    return out;
}

// An odd length returns before *out is touched, but a bad digit leaves it resized and partly
// filled. Empty text gives an empty *out and 0.
int32_t GdbUnhex(const std::string& text, std::vector<uint8_t>* out)
{
    if (text.size() % 2 != 0)
        return -1;
    out->resize(text.size() / 2);
    for (size_t i = 0; i < out->size(); ++i) {
        const int hi = HexDigit(static_cast<uint8_t>(text[2 * i]));
        const int lo = HexDigit(static_cast<uint8_t>(text[2 * i + 1]));
        if (hi < 0 || lo < 0)
            return -1;
        (*out)[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return 0;
}

int32_t GdbErrorReply(const std::string& reply)
{
    if (reply.size() < 2 || reply[0] != 'E')
        return -1;
    if (reply[1] == '.')
        return 0;  // an error with a text, and no number
    // The exact length tells an error from memory data that starts with the digit E: "E01" is
    // error 1, while hex data has an even number of digits.
    if (reply.size() != 3)
        return -1;
    const int hi = HexDigit(static_cast<uint8_t>(reply[1]));
    const int lo = HexDigit(static_cast<uint8_t>(reply[2]));
    return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

GdbFeatures ParseGdbFeatures(const std::string& reply)
{
    GdbFeatures f;
    size_t start = 0;
    // An empty item, as after a trailing ';', matches nothing; start then passes the end and the
    // loop stops.
    while (start <= reply.size()) {
        size_t end = reply.find(';', start);
        if (end == std::string::npos)
            end = reply.size();
        const std::string item = reply.substr(start, end - start);
        if (item.rfind("PacketSize=", 0) == 0) {
            const std::string value = item.substr(11);
            char* stop = nullptr;
            // The value is hex, so "PacketSize=1000" means 4096 bytes. An overflowing number comes
            // back as the largest value and fails the upper limit below.
            const unsigned long long size = std::strtoull(value.c_str(), &stop, 16);
            // A size that does not parse, or that no one would send, is not
            // believed: the client keeps to its own default.
            if (!value.empty() && *stop == '\0' && size >= 64 && size <= (1u << 20))
                f.packetSize = static_cast<size_t>(size);
        } else if (item == "QStartNoAckMode+") {
            f.noAckMode = true;
        }
        start = end + 1;
    }
    return f;
}
