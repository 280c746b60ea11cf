/*
 * Speaks the GDB remote protocol over a non-blocking TCP socket. Requests that need a reply packet
 * go through Exchange, which frames them with EncodeGdbPacket, sends them with SendRaw and takes
 * events from NextEvent until the answer arrives; Halt and Resume run shorter loops of their own.
 * Connect has to come first: it sets the packet size that bounds memory pieces and the
 * acknowledgement mode the other calls follow. A hard socket error closes the connection and
 * leaves m_fd at -1.
 */
#include "gdb/gdb_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Nacks and bad checksums share this allowance within one Exchange, so the fourth damaged
// transfer, in either direction, ends it.
constexpr int RESENDS = 3;
constexpr size_t DEFAULT_PACKET_SIZE = 4096;

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string Hex32(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

bool IsStopReply(const std::string& r) { return !r.empty() && (r[0] == 'S' || r[0] == 'T'); }

}  // namespace

int32_t ParseGdbEndpoint(const std::string& text, GdbEndpoint* out, std::string* error)
{
    const std::string scheme = "gdb://";
    if (text.compare(0, scheme.size(), scheme) != 0) {
        *error = "a GDB server is gdb://HOST:PORT: " + text;
        return -1;
    }
    std::string rest = text.substr(scheme.size());
    std::string host;
    if (!rest.empty() && rest[0] == '[') {  // [::1]:3333
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            *error = "an IPv6 host needs its closing ]: " + text;
            return -1;
        }
        // For "[::1]:3333" close is 4, so the host is "::1" and rest becomes ":3333"; the brackets
        // keep the address's own colons apart from the port's.
        host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (rest.empty() || rest[0] != ':') {
            *error = "no port after the host: " + text;
            return -1;
        }
        rest = rest.substr(1);
    } else {
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos) {
            *error = "no port after the host: " + text;
            return -1;
        }
        host = rest.substr(0, colon);
        rest = rest.substr(colon + 1);
    }
    if (host.empty()) {
        *error = "no host: " + text;
        return -1;
    }
    char* end = nullptr;
    errno = 0;
    // strtoul would accept a sign and wrap "-1" to a huge number. An empty or signed port skips
    // the call, leaving port at 0 and end null, which the next test rejects before it dereferences
    // end.
    const unsigned long port = rest.empty() || rest[0] == '-' || rest[0] == '+' ? 0 : std::strtoul(rest.c_str(), &end, 10);
    if (rest.empty() || errno != 0 || end == nullptr || *end != '\0' || port == 0 || port > 65535) {
        *error = "the port is not a number from 1 to 65535: " + text;
        return -1;
    }
    out->host = host;
    out->port = static_cast<uint16_t>(port);
    return 0;
}

// Tries the resolved addresses in turn, each with its own timeoutMs, until one sets m_fd; if none
// does, the error is that of the last attempt. The handshake order matters: packet size first,
// then acknowledgement mode, then '?' for the target's state. A reconnect drops unread bytes, but
// m_counters runs on.
int32_t GdbClient::Connect(const GdbEndpoint& endpoint, uint32_t timeoutMs, std::string* error)
{
    Close();
    m_timeoutMs = timeoutMs;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(endpoint.port);
    const int resolved = getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        *error = "cannot resolve " + endpoint.host + ": " + gai_strerror(resolved);
        return -1;
    }
    std::string last = "no address for " + endpoint.host;
    for (addrinfo* a = found; a != nullptr && m_fd < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last = Reason("socket");
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            last = Reason(("connecting to " + endpoint.host + ":" + port).c_str());
            close(fd);
            continue;
        }
        // A non-blocking connect reports its end, good or bad, as a poll event; SO_ERROR then
        // tells which it was.
        pollfd p{fd, POLLOUT, 0};
        int soError = 0;
        socklen_t length = sizeof soError;
        if (poll(&p, 1, static_cast<int>(timeoutMs)) <= 0) {
            last = "connecting to " + endpoint.host + ":" + port + ": no answer within " + std::to_string(timeoutMs) +
                   " ms";
            close(fd);
            continue;
        }
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
        if (soError != 0) {
            // SO_ERROR hands the failure over as a value, so it is copied to errno, where Reason
            // looks.
            errno = soError;
            last = Reason(("connecting to " + endpoint.host + ":" + port).c_str());
            close(fd);
            continue;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_fd = fd;
    }
    freeaddrinfo(found);
    if (m_fd < 0) {
        *error = last;
        return -1;
    }
    m_packetSize = DEFAULT_PACKET_SIZE;
    m_reader = GdbPacketReader(DEFAULT_PACKET_SIZE * 4);
    m_buffer.clear();
    m_taken = 0;
    m_noAck = false;
    m_stoppedAtConnect = false;
    // A '+' first, as gdb sends: some servers wait for it before anything.
    if (SendRaw("+", error) != 0)
        return -1;
    std::string reply;
    if (Exchange("qSupported:swbreak+;hwbreak+", &reply, error) != 0) {
        Close();
        return -1;
    }
    const GdbFeatures features = ParseGdbFeatures(reply);
    // Without a usable size m_packetSize stays at 4096. Replacing the reader below loses nothing:
    // Exchange has just returned on a complete packet, and bytes received after it wait in
    // m_buffer.
    if (features.packetSize != 0)
        m_packetSize = features.packetSize;
    // Replies may not exceed the packet size the server announced.
    m_reader = GdbPacketReader(m_packetSize);
    // m_noAck changes only after Exchange returns, so the OK itself is still acknowledged with
    // '+', as the protocol requires. Any other answer leaves acknowledgements on.
    if (features.noAckMode && Exchange("QStartNoAckMode", &reply, error) == 0 && reply == "OK")
        m_noAck = true;
    if (Exchange("?", &reply, error) != 0) {
        Close();
        return -1;
    }
    // The OR keeps a stop notice that Exchange noted earlier in the handshake.
    m_stoppedAtConnect = m_stoppedAtConnect || IsStopReply(reply);
    return 0;
}

void GdbClient::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

int32_t GdbClient::SendRaw(const std::string& bytes, std::string* error)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a connection the peer has closed into an EPIPE error
        // instead of a SIGPIPE, which by default ends the process.
        const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{m_fd, POLLOUT, 0};
            if (poll(&p, 1, static_cast<int>(m_timeoutMs)) > 0)
                continue;
            *error = "the GDB server takes no more data";
            return -1;
        }
        *error = Reason("sending to the GDB server");
        Close();
        return -1;
    }
    return 0;
}

// One read may deliver several events: "+$OK#9a" gives an Ack on the first call and a Packet on
// the next, served from m_buffer without touching the socket. None comes with *error set; the
// connection stays open after a timeout and is closed after the other failures.
GdbEvent GdbClient::NextEvent(std::string* error)
{
    for (;;) {
        if (m_taken < m_buffer.size()) {
            const GdbEvent e = m_reader.Next(m_buffer.data(), m_buffer.size(), &m_taken);
            if (e != GdbEvent::None)
                return e;
        }
        // The buffer is used up here; an unfinished packet lives on in m_reader's state.
        m_buffer.clear();
        m_taken = 0;
        pollfd p{m_fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(m_timeoutMs));
        if (ready == 0) {
            *error = "no reply from the GDB server within " + std::to_string(m_timeoutMs) + " ms";
            return GdbEvent::None;
        }
        uint8_t chunk[8192];
        const ssize_t n = ready < 0 ? -1 : read(m_fd, chunk, sizeof chunk);
        if (n == 0) {
            *error = "the GDB server closed the connection";
            Close();
            return GdbEvent::None;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            *error = Reason("reading from the GDB server");
            Close();
            return GdbEvent::None;
        }
        m_buffer.assign(chunk, chunk + n);
    }
}

// Passes over Acks and stop notices until the reply proper. Repair works both ways: a Nack resends
// our packet, a bad checksum asks for the reply again. An empty reply, the protocol's sign for an
// unsupported command, still returns 0, so callers must check the text.
int32_t GdbClient::Exchange(const std::string& data, std::string* reply, std::string* error)
{
    if (m_fd < 0) {
        *error = "not connected to a GDB server";
        return -1;
    }
    const std::string packet = EncodeGdbPacket(data);
    if (SendRaw(packet, error) != 0)
        return -1;
    ++m_counters.packets;
    int resends = 0;
    for (;;) {
        const GdbEvent e = NextEvent(error);
        switch (e) {
        case GdbEvent::None:
            return -1;
        case GdbEvent::Ack:
        case GdbEvent::Interrupt:
            break;
        case GdbEvent::Nack:
            // The server got our packet damaged: once more, a few times.
            if (m_noAck || ++resends > RESENDS) {
                *error = "the GDB server keeps refusing the packet";
                return -1;
            }
            ++m_counters.resends;
            if (SendRaw(packet, error) != 0)
                return -1;
            break;
        case GdbEvent::Packet:
            if (!m_noAck && SendRaw("+", error) != 0)
                return -1;
            // A stop notice nobody asked for (QEMU sends one as a client
            // connects): no reply to anything but '?' starts with S or T.
            if (data != "?" && IsStopReply(m_reader.Data())) {
                m_stoppedAtConnect = true;
                break;
            }
            *reply = m_reader.Data();
            return 0;
        case GdbEvent::BadChecksum:
            ++m_counters.badChecksums;
            if (m_noAck || ++resends > RESENDS) {
                *error = "a reply from the GDB server with a bad checksum";
                return -1;
            }
            if (SendRaw("-", error) != 0)
                return -1;
            break;
        case GdbEvent::Oversize:
            *error = "a reply larger than the GDB server's packet size (" + std::to_string(m_packetSize) + " bytes)";
            return -1;
        case GdbEvent::BadEncoding:
            *error = "a reply from the GDB server that cannot be decoded";
            return -1;
        }
    }
}

// Sends one 'm' request per piece and appends the answers in address order: with a packet size of
// 4096, 5000 bytes go as 2048, 2048 and 904. A failure partway leaves the earlier pieces in *out.
// Size 0 sends nothing and succeeds.
int32_t GdbClient::ReadMemory(uint32_t address, uint32_t size, std::vector<uint8_t>* out, std::string* error)
{
    out->clear();
    std::string reply;
    std::vector<uint8_t> piece;
    for (uint32_t done = 0; done < size;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(MaxRead(), size - done));
        if (Exchange("m" + Hex32(address + done) + "," + Hex32(n), &reply, error) != 0)
            return -1;
        // Tested before decoding, since "E01" has an odd length and would otherwise be reported as
        // not hex.
        const int32_t code = GdbErrorReply(reply);
        if (code >= 0) {
            ++m_counters.errorReplies;
            *error = "the GDB server refused the read: " + reply;
            return -1;
        }
        // A short piece is refused too; accepting it would shift the later pieces in *out.
        if (GdbUnhex(reply, &piece) != 0 || piece.size() != n) {
            *error = "the GDB server answered the read with " +
                     (GdbUnhex(reply, &piece) != 0 ? std::string("something that is not hex")
                                                    : std::to_string(piece.size()) + " of " + std::to_string(n) + " bytes");
            return -1;
        }
        out->insert(out->end(), piece.begin(), piece.end());
        done += n;
    }
    return 0;
}

// A packet size of 4096 gives pieces of 2032 bytes, at most 4064 once escaped, and the 32 left
// over hold command, address, length and framing. Hex doubles the data as well, so the same pieces
// suit 'M'. Pieces accepted before a failure stay written.
int32_t GdbClient::WriteMemory(uint32_t address, const uint8_t* bytes, uint32_t count, std::string* error)
{
    // Escaping may double the binary data: pieces that fit the packet then.
    const uint32_t most = static_cast<uint32_t>(m_packetSize > 64 ? (m_packetSize - 32) / 2 : 16);
    std::string reply;
    bool binary = true;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(most, count - done);
        const std::string where = Hex32(address + done) + "," + Hex32(n);
        if (binary) {
            if (Exchange("X" + where + ":" + std::string(reinterpret_cast<const char*>(bytes + done), n), &reply,
                         error) != 0)
                return -1;
            if (reply.empty())
                binary = false;  // no X here: hex with M from now on
        }
        // The piece that 'X' did not take is sent again here; later pieces come straight here.
        if (!binary && Exchange("M" + where + ":" + GdbHex(bytes + done, n), &reply, error) != 0)
            return -1;
        if (reply != "OK") {
            if (GdbErrorReply(reply) >= 0)
                ++m_counters.errorReplies;
            *error = "the GDB server refused the write: " + (reply.empty() ? std::string("no M either") : reply);
            return -1;
        }
        done += n;
    }
    return 0;
}

// The interrupt is a bare byte, not a packet. Packets that are not stop replies, console output
// for example, are acknowledged if need be and dropped while the wait goes on.
int32_t GdbClient::Halt(std::string* error)
{
    if (m_fd < 0) {
        *error = "not connected to a GDB server";
        return -1;
    }
    if (SendRaw(std::string(1, '\x03'), error) != 0)
        return -1;
    for (;;) {
        const GdbEvent e = NextEvent(error);
        if (e == GdbEvent::None)
            return -1;
        if (e != GdbEvent::Packet)
            continue;
        if (!m_noAck && SendRaw("+", error) != 0)
            return -1;
        if (IsStopReply(m_reader.Data()))
            return 0;
    }
}

int32_t GdbClient::Resume(std::string* error)
{
    if (m_fd < 0) {
        *error = "not connected to a GDB server";
        return -1;
    }
    if (SendRaw(EncodeGdbPacket("c"), error) != 0)
        return -1;
    // No Ack will come in this mode, and waiting for one would run into the timeout while the
    // target keeps running.
    if (m_noAck)
        return 0;
    // Only the acknowledgement: the stop reply comes when the target stops.
    for (;;) {
        const GdbEvent e = NextEvent(error);
        if (e == GdbEvent::None)
            return -1;
        // Bytes after the Ack, an early stop reply included, stay in m_buffer for the next
        // NextEvent.
        if (e == GdbEvent::Ack)
            return 0;
        if (e == GdbEvent::Nack && SendRaw(EncodeGdbPacket("c"), error) != 0)
            return -1;
    }
}
