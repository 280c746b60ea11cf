/*
 * Encodes write-memory requests, classifies the target's replies and turns hex text into the bytes
 * to write. A request is laid out in a local payload and then framed by BuildFrame; a reply passes
 * through checks of command word, length and echoed size before its status byte decides the
 * outcome. The functions share no state, so the caller must keep the size it sent and hand it back
 * for the reply check.
 */
#include "protocol/write_request.h"

int BuildWriteMemoryRequest(uint32_t address, const uint8_t* bytes, int count, uint8_t* out, int outSize)
{
    // Tested before any copying, so the local payload cannot overflow: 504 data bytes fill all 512
    // and need 522 bytes in out.
    if (count < 1 || count > MAX_WRITE_DATA || outSize < count + WRITE_REQUEST_HEADER + FRAME_OVERHEAD)
        return -1;
    uint8_t payload[MAX_FRAME_PAYLOAD];
    payload[0] = static_cast<uint8_t>(CMD_WRITE_MEMORY & 0xFF);
    payload[1] = static_cast<uint8_t>(CMD_WRITE_MEMORY >> 8);
    payload[2] = static_cast<uint8_t>(count);
    payload[3] = static_cast<uint8_t>(count >> 8);
    payload[4] = static_cast<uint8_t>(address);
    payload[5] = static_cast<uint8_t>(address >> 8);
    payload[6] = static_cast<uint8_t>(address >> 16);
    payload[7] = static_cast<uint8_t>(address >> 24);
    for (int i = 0; i < count; ++i)
        payload[WRITE_REQUEST_HEADER + i] = bytes[i];
    return BuildFrame(payload, count + WRITE_REQUEST_HEADER, out, outSize);
}

WriteReply CheckWriteReply(const uint8_t* payload, int length, uint16_t size)
{
    // The length test comes first so that neither command byte is read from a shorter payload.
    if (length < 2 || (payload[0] | payload[1] << 8) != REPLY_WRITE_MEMORY)
        return WriteReply::NotAWriteReply;
    if (length != WRITE_REPLY_PAYLOAD)
        return WriteReply::WrongLength;
    // The exact length check above also makes payload[4] readable here.
    if ((payload[2] | payload[3] << 8) != size)
        return WriteReply::SizeMismatch;
    return WriteStatusReply(payload[4]);
}

WriteReply WriteStatusReply(uint8_t status)
{
    switch (status) {
    case WRITE_STATUS_WRITTEN:
        return WriteReply::Written;
    case WRITE_STATUS_NOT_WRITABLE:
        return WriteReply::NotWritable;
    case WRITE_STATUS_SIZE_OUT_OF_RANGE:
        return WriteReply::SizeOutOfRange;
    case WRITE_STATUS_MALFORMED:
        return WriteReply::Malformed;
    // Status bytes 4 to 255 end here.
    default:
        return WriteReply::UnknownStatus;
    }
}

const char* WriteReplyText(WriteReply reply)
{
    switch (reply) {
    case WriteReply::Written:
        return "written";
    case WriteReply::NotWritable:
        return "the target refused the write: the region is not writable";
    case WriteReply::SizeOutOfRange:
        return "the target refused the write: size out of range";
    case WriteReply::Malformed:
        return "the target found the write request malformed";
    case WriteReply::NotAWriteReply:
        return "the reply is not a write-memory reply";
    case WriteReply::WrongLength:
        return "the write-memory reply has the wrong length";
    case WriteReply::SizeMismatch:
        return "the write-memory reply echoes another size";
    case WriteReply::UnknownStatus:
        return "the write-memory reply has an unknown status";
    }
    return "unknown write reply";
}

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

int ParseRawWriteValue(const char* text, int size, uint8_t* out, const char** error)
{
    int digits = 0;
    while (text[digits] != '\0') {
        // Runs before the count check, so a bad character in the first surplus position is
        // reported as a non-digit.
        if (HexDigit(text[digits]) < 0) {
            *error = "the value must be hex digits only, two per byte in memory order";
            return -1;
        }
        // Stop counting early: the text is untrusted and may be long.
        if (++digits > 2 * size) {
            *error = "too many hex digits for the target's size";
            return -1;
        }
    }
    // Odd counts fail here too: "341" for size 2 has 3 digits of 4.
    if (digits < 2 * size) {
        *error = "too few hex digits for the target's size";
        return -1;
    }
    // Every digit has been validated by now, so HexDigit cannot return -1, and out stays untouched
    // on failure. "a5" becomes 10 << 4 | 5 = 0xA5.
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
    return 0;
}
