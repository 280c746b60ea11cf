/*
 * Decodes framed memory requests one byte at a time and sends back the framed replies. All
 * progress through a frame lives in the caller's parser record, so input may arrive in pieces of
 * any size, but that record must be reset before its first byte. The two service loops feed the
 * parser and act on what it reports: a read streams memory through the port, a write is checked
 * against the regions, stored and answered with a status. A write frame stays in the parser's
 * payload, so it must be answered before another byte is fed.
 */
#include "responder.h"

#include <stddef.h>

/* The order matters: the parser steps through the magic by incrementing the state, and the first
   four values double as indexes into magic[]. */
enum parser_state {
    WAIT_MAGIC_U,
    WAIT_MAGIC_C,
    WAIT_MAGIC_P,
    WAIT_MAGIC_R,
    WAIT_LENGTH_LO,
    WAIT_LENGTH_HI,
    WAIT_RESERVED_0,
    WAIT_RESERVED_1,
    WAIT_PAYLOAD,
    WAIT_CHECKSUM,
    WAIT_TERMINATOR
};

static const uint8_t magic[4] = {0x75, 0x43, 0x50, 0x72};
#define TERMINATOR 0x2F
#define CMD_READ_MEMORY 0x0002u
#define REPLY_READ_MEMORY 0x8002u
#define CMD_WRITE_MEMORY 0x0003u
#define REPLY_WRITE_MEMORY 0x8003u

/* The payload bytes are left as they are, since count restarts at 0 before a payload is taken and
   only a completed payload is read. */
void responder_parser_reset(struct responder_parser *p)
{
    p->state = WAIT_MAGIC_U;
    p->sum = 0;
    p->length = 0;
    p->count = 0;
    p->checksum_ok = 0;
}

static uint16_t le16(const uint8_t *b)
{
    return (uint16_t)(b[0] | (b[1] << 8));
}

/* Each byte is widened before shifting; as a plain int, a top byte of 0x80 or more shifted by 24
   would overflow. */
static uint32_t le32(const uint8_t *b)
{
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

/* A dropped frame's last byte may be the start of the next one: a target
 * that misses a request costs the engineer a retry, so look again. */
static void restart_with(struct responder_parser *p, uint8_t byte)
{
    p->state = byte == magic[0] ? WAIT_MAGIC_C : WAIT_MAGIC_U;
}

int responder_parser_feed_frame(struct responder_parser *p, uint8_t byte, struct responder_request *request)
{
    switch (p->state) {
    case WAIT_MAGIC_U:
        restart_with(p, byte);
        return RESPONDER_NO_FRAME;
    case WAIT_MAGIC_C:
    case WAIT_MAGIC_P:
    case WAIT_MAGIC_R:
        /* A mismatch rechecks the byte as a first magic byte, so 75 75 43 50 72 still locks on at
           the second 75. */
        if (byte == magic[p->state])
            p->state++;
        else
            restart_with(p, byte);
        return RESPONDER_NO_FRAME;
    case WAIT_LENGTH_LO:
        p->length = byte;
        /* The sum starts afresh here, which leaves the magic out of the checksum. */
        p->sum = byte;
        p->state = WAIT_LENGTH_HI;
        return RESPONDER_NO_FRAME;
    case WAIT_LENGTH_HI:
        p->length = (uint16_t)(p->length | byte << 8);
        p->sum = (uint8_t)(p->sum + byte);
        /* This bound is what keeps the payload writes inside their 512-byte array. Length bytes 01
           02 give 513 and are refused; the bytes after them are searched for magic again. */
        if (p->length == 0 || p->length > RESPONDER_MAX_FRAME_PAYLOAD)
            restart_with(p, byte);
        else
            p->state = WAIT_RESERVED_0;
        return RESPONDER_NO_FRAME;
    case WAIT_RESERVED_0:
        p->sum = (uint8_t)(p->sum + byte);
        p->state = WAIT_RESERVED_1;
        return RESPONDER_NO_FRAME;
    case WAIT_RESERVED_1:
        p->sum = (uint8_t)(p->sum + byte);
        p->count = 0;
        p->state = WAIT_PAYLOAD;
        return RESPONDER_NO_FRAME;
    case WAIT_PAYLOAD:
        /* length <= RESPONDER_MAX_FRAME_PAYLOAD, so count stays inside. */
        p->payload[p->count] = byte;
        p->count++;
        p->sum = (uint8_t)(p->sum + byte);
        if (p->count == p->length)
            p->state = WAIT_CHECKSUM;
        return RESPONDER_NO_FRAME;
    case WAIT_CHECKSUM: {
        /* For a read of 4 bytes at 0x20000000 the sum is 08 + 02 + 04 + 20 = 2E (hex), so the
           expected byte is D1. */
        const uint8_t expected = (uint8_t)~p->sum;
        p->checksum_ok = byte == expected;
        /* A wrong checksum is only noted here; the frame is dropped after its terminator has been
           consumed. */
        p->state = WAIT_TERMINATOR;
        return RESPONDER_NO_FRAME;
    }
    case WAIT_TERMINATOR:
        if (byte != TERMINATOR) {
            restart_with(p, byte);
            return RESPONDER_NO_FRAME;
        }
        p->state = WAIT_MAGIC_U;
        /* A payload of one byte cannot hold the command word, and reading it would pick up a byte
           left from an earlier frame. */
        if (!p->checksum_ok || p->length < 2)
            return RESPONDER_NO_FRAME;
        /* Write frames are passed on whatever their length, so that a malformed one can be
           answered with a status instead of silence. */
        if (le16(p->payload) == CMD_WRITE_MEMORY)
            return RESPONDER_WRITE_FRAME;
        if (p->length != RESPONDER_REQUEST_PAYLOAD || le16(p->payload) != CMD_READ_MEMORY)
            return RESPONDER_NO_FRAME;
        request->size = le16(p->payload + 2);
        request->address = le32(p->payload + 4);
        return RESPONDER_READ_FRAME;
    default:
        /* Only reachable if the record was overwritten from outside. */
        responder_parser_reset(p);
        return RESPONDER_NO_FRAME;
    }
}

int responder_parser_feed(struct responder_parser *p, uint8_t byte, struct responder_request *request)
{
    return responder_parser_feed_frame(p, byte, request) == RESPONDER_READ_FRAME;
}

static uint8_t add_bytes(uint8_t sum, const uint8_t *bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        sum = (uint8_t)(sum + bytes[i]);
    return sum;
}

int responder_send_reply(const struct responder_port *port, const struct responder_request *request)
{
    if (request->size > RESPONDER_MAX_READ_SIZE)
        return -1;
    const uint8_t *memory = port->memory(port->ctx, request->address, request->size);
    if (memory == NULL)
        return -1;

    /* The size limit checked above keeps this within 16 bits: 0xFFFB + 4 is 0xFFFF. */
    const uint32_t length = 4u + request->size;
    const uint8_t head[12] = {
        magic[0], magic[1], magic[2], magic[3],
        (uint8_t)length, (uint8_t)(length >> 8),
        0, 0,
        (uint8_t)REPLY_READ_MEMORY, (uint8_t)(REPLY_READ_MEMORY >> 8),
        (uint8_t)request->size, (uint8_t)(request->size >> 8),
    };
    port->write(port->ctx, head, sizeof head);
    /* Skips the four magic bytes, matching the range the parser sums on receipt. */
    uint8_t sum = add_bytes(0, head + 4, sizeof head - 4);

    /* Memory may change while the reply is on the line (an interrupt updates
     * a counter); copying chunk by chunk keeps the checksum true to the bytes
     * actually sent. */
    uint8_t chunk[32];
    for (uint32_t at = 0; at < request->size;) {
        uint32_t n = request->size - at;
        if (n > sizeof chunk)
            n = sizeof chunk;
        for (uint32_t i = 0; i < n; ++i)
            chunk[i] = memory[at + i];
        sum = add_bytes(sum, chunk, n);
        port->write(port->ctx, chunk, n);
        at += n;
    }

    const uint8_t tail[2] = {(uint8_t)~sum, TERMINATOR};
    port->write(port->ctx, tail, sizeof tail);
    return 0;
}

int responder_service(struct responder_parser *parser, const struct responder_port *port,
                      const uint8_t *bytes, uint32_t count)
{
    int replies = 0;
    struct responder_request request;
    for (uint32_t i = 0; i < count; ++i) {
        /* The order of the operands matters: request is filled in only when the feed returns
           nonzero. A refused read sends nothing and is not counted. */
        if (responder_parser_feed(parser, bytes[i], &request) && responder_send_reply(port, &request) == 0)
            replies++;
    }
    return replies;
}

/* Whether [address, address + count) lies wholly inside one region; count
 * is at least 1. Done in offsets from the region's start, so neither the
 * request nor a region at the top of the address space can wrap. */
static int writable(const struct responder_writes *writes, uint32_t address, uint32_t count)
{
    for (uint32_t i = 0; i < writes->region_count; ++i) {
        const struct responder_region *r = &writes->regions[i];
        if (address < r->start)
            continue;
        const uint32_t offset = address - r->start;
        /* The first test keeps the subtraction from wrapping. With size 0x100 and offset 0xFC, 4
           bytes remain: a count of 4 fits, 5 does not. */
        if (offset < r->size && count <= r->size - offset)
            return 1;
    }
    return 0;
}

/* Tests run from the frame inwards: the header must be present before size is read, and size must
   agree with the payload length before the bytes are handed to store. Every refusal returns before
   memory is touched. */
static uint8_t write_status(const struct responder_parser *p, const struct responder_writes *writes)
{
    if (p->length < RESPONDER_WRITE_HEADER)
        return RESPONDER_MALFORMED;
    const uint16_t size = le16(p->payload + 2);
    if (size == 0 || size > RESPONDER_MAX_WRITE_SIZE)
        return RESPONDER_SIZE_OUT_OF_RANGE;
    if (p->length != RESPONDER_WRITE_HEADER + size)
        return RESPONDER_MALFORMED;
    const uint32_t address = le32(p->payload + 4);
    if (writes == NULL || writes->store == NULL || !writable(writes, address, size))
        return RESPONDER_NOT_WRITABLE;
    writes->store(writes->ctx, address, p->payload + RESPONDER_WRITE_HEADER, size);
    return RESPONDER_WRITTEN;
}

int responder_answer_write(const struct responder_parser *p, const struct responder_port *port,
                           const struct responder_writes *writes)
{
    const uint8_t status = write_status(p, writes);
    /* A payload too short to hold the size field echoes 0. */
    const uint16_t size = p->length >= 4 ? le16(p->payload + 2) : 0;
    /* The length of 5 covers command, size and status; the checksum slot stays 0 until the other
       bytes are in place. */
    uint8_t frame[15] = {
        magic[0], magic[1], magic[2], magic[3],
        5, 0,
        0, 0,
        (uint8_t)REPLY_WRITE_MEMORY, (uint8_t)(REPLY_WRITE_MEMORY >> 8),
        (uint8_t)size, (uint8_t)(size >> 8),
        status,
        0, TERMINATOR,
    };
    /* Sums the nine bytes from the length field through the status, indexes 4 to 12. */
    frame[13] = (uint8_t)~add_bytes(0, frame + 4, 9);
    port->write(port->ctx, frame, sizeof frame);
    return status;
}

/* A refused write still counts as a reply because its status is sent, whereas a refused read adds
   nothing. */
int responder_service_writes(struct responder_parser *parser, const struct responder_port *port,
                             const struct responder_writes *writes, const uint8_t *bytes, uint32_t count)
{
    int replies = 0;
    struct responder_request request;
    for (uint32_t i = 0; i < count; ++i) {
        const int found = responder_parser_feed_frame(parser, bytes[i], &request);
        if (found == RESPONDER_READ_FRAME && responder_send_reply(port, &request) == 0)
            replies++;
        else if (found == RESPONDER_WRITE_FRAME) {
            responder_answer_write(parser, port, writes);
            replies++;
        }
    }
    return replies;
}

void responder_store_bytes(void *ctx, uint32_t address, const uint8_t *bytes, uint32_t count)
{
    (void)ctx;
    /* Volatile makes the compiler perform each byte store, in ascending order, rather than merge
       or drop them. */
    volatile uint8_t *to = (volatile uint8_t *)(uintptr_t)address;
    for (uint32_t i = 0; i < count; ++i)
        to[i] = bytes[i];
}
