// Feeds arbitrary bytes to the GDB packet reader, in pieces chosen by the
// input, and checks that it never holds more than its limit, that a packet
// it accepts encodes back to one it reads the same, and that the split
// changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gdb/gdb_packet.h"

namespace {

constexpr size_t LIMIT = 256;

std::vector<std::pair<GdbEvent, std::string>> ReadAll(const uint8_t* data, size_t size, size_t piece)
{
    GdbPacketReader reader(LIMIT);
    std::vector<std::pair<GdbEvent, std::string>> events;
    for (size_t start = 0; start < size; start += piece) {
        const size_t count = std::min(piece, size - start);
        size_t offset = 0;
        for (;;) {
            const GdbEvent e = reader.Next(data + start, count, &offset);
            if (e == GdbEvent::None)
                break;
            if (reader.Data().size() > LIMIT)
                std::abort();
            events.push_back({e, e == GdbEvent::Packet || e == GdbEvent::BadChecksum ? reader.Data() : std::string()});
        }
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0] % 17;
    const auto whole = ReadAll(data + 1, size - 1, size);
    if (ReadAll(data + 1, size - 1, piece) != whole)
        std::abort();
    for (const auto& [event, text] : whole) {
        if (event != GdbEvent::Packet)
            continue;
        const std::string again = EncodeGdbPacket(text);
        const auto back = ReadAll(reinterpret_cast<const uint8_t*>(again.data()), again.size(), again.size());
        if (back.size() != 1 || back[0].first != GdbEvent::Packet || back[0].second != text)
            std::abort();
    }
    std::vector<uint8_t> bytes;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (GdbUnhex(text, &bytes) == 0 && GdbHex(bytes.data(), bytes.size()).size() != size)
        std::abort();
    ParseGdbFeatures(text);
    GdbErrorReply(text);
    return 0;
}
