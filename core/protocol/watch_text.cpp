#include "protocol/watch_text.h"

#include <cstdio>

#include "protocol/frame.h"

void LogRequestLine(WatchLog& log, const char* name, int32_t size, uint32_t address)
{
    // Names come from the file and may be very long: the name is what gets
    // cut, so the size and address the request asked for stay readable.
    char suffix[32];
    const int suffixLength = std::snprintf(suffix, sizeof suffix, "(%d) = 0x%08X", size, address);
    char text[LOG_TEXT_MAX + 1];
    std::snprintf(text, sizeof text, "%.*s%s", LOG_TEXT_MAX - suffixLength, name, suffix);
    log.Append(LOG_BLUE, text);
}

bool ShowReplyText(WatchLog& log, const uint8_t* payload, int32_t length)
{
    if (length < 4)
        return false;
    if (payload[0] + 256 * payload[1] != REPLY_READ_MEMORY)
        return false;

    const uint8_t* data = payload + 4;
    const int32_t count = length - 4;
    char text[32];
    switch (count) {
    case 1:
        std::snprintf(text, sizeof text, ",= 0x%02X\n", data[0]);
        log.Append(LOG_RED, text);
        return true;
    case 2:
        std::snprintf(text, sizeof text, ",= 0x%04X\n", data[0] | data[1] << 8);
        log.Append(LOG_RED, text);
        return true;
    case 4:
        std::snprintf(text, sizeof text, ",= 0x%08X\n",
                      static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                          static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
        log.Append(LOG_RED, text);
        return true;
    default:
        break;
    }

    // A 508-byte list is 508 runs: spell the digits directly rather than
    // going through printf for each one.
    static const char kHex[] = "0123456789ABCDEF";
    log.Append(LOG_RED, ",Value List:\n");
    for (int32_t i = 0; i < count; ++i) {
        const char byteText[4] = {kHex[data[i] >> 4], kHex[data[i] & 0xF], ' ', '\0'};
        log.Append(LOG_RED, byteText);
        if (i % 8 == 7)
            log.Append(LOG_BLUE, "\n");
    }
    log.Append(LOG_BLUE, "\n");
    return true;
}
