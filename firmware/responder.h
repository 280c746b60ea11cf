/*
 * Target side of the protocol: a request parser fed one byte at a time and a
 * reply writer. Plain C with no hardware dependency; a firmware supplies two
 * functions (send bytes, locate memory) in a responder_port.
 *
 * Frame: 75 43 50 72 | length (LE16) | 2 reserved | payload | checksum | '/'
 * where checksum = ~(sum of length, reserved and payload bytes).
 * Read request payload:  02 00 | size (LE16) | address (LE32).
 * Read reply payload:    02 80 | size (LE16, echoed) | size bytes of memory.
 * Write request payload: 03 00 | size (LE16) | address (LE32) | size bytes.
 * Write reply payload:   03 80 | size (LE16, echoed) | status.
 *
 * Writes are off unless the firmware turns them on by serving with
 * responder_service_writes and a list of writable regions; a firmware that
 * uses responder_service ignores write requests, like a target that never
 * heard of them.
 */
#ifndef TAVRIN_FIRMWARE_RESPONDER_H
#define TAVRIN_FIRMWARE_RESPONDER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RESPONDER_MAX_FRAME_PAYLOAD = 512,  /* longer frames are skipped whole */
    RESPONDER_REQUEST_PAYLOAD = 8,
    RESPONDER_MAX_READ_SIZE = 0xFFFF - 4, /* the reply's length field must hold size + 4 */
    RESPONDER_WRITE_HEADER = 8,           /* command, size, address */
    RESPONDER_MAX_WRITE_SIZE = RESPONDER_MAX_FRAME_PAYLOAD - RESPONDER_WRITE_HEADER
};

/* The status byte of a write reply. */
enum responder_write_status {
    RESPONDER_WRITTEN = 0,
    RESPONDER_NOT_WRITABLE = 1,      /* not wholly inside one writable region */
    RESPONDER_SIZE_OUT_OF_RANGE = 2, /* 0, or more than RESPONDER_MAX_WRITE_SIZE */
    RESPONDER_MALFORMED = 3          /* payload is not the header plus size bytes */
};

/* What responder_parser_feed_frame found. */
enum { RESPONDER_NO_FRAME = 0, RESPONDER_READ_FRAME = 1, RESPONDER_WRITE_FRAME = 2 };

struct responder_request {
    uint16_t size;
    uint32_t address;
};

struct responder_parser {
    uint8_t state;
    uint8_t sum;      /* running sum of length, reserved and payload bytes */
    uint16_t length;  /* declared payload length */
    uint16_t count;   /* payload bytes taken so far */
    uint8_t checksum_ok;
    uint8_t payload[RESPONDER_MAX_FRAME_PAYLOAD]; /* a write request carries up to 512 */
};

/* A range of memory that write requests may change: [start, start + size). */
struct responder_region {
    uint32_t start;
    uint32_t size;
};

struct responder_writes {
    /* The only memory a write may change. A write must lie wholly inside one
     * of them. Declare RAM that holds variables, never flash, peripheral
     * registers or the stack; no regions means every write is refused. */
    const struct responder_region *regions;
    uint32_t region_count;
    /* Stores count bytes at address; only called for ranges inside a
     * region. responder_store_bytes does plain byte stores. */
    void (*store)(void *ctx, uint32_t address, const uint8_t *bytes, uint32_t count);
    void *ctx;
};

struct responder_port {
    /* Sends count bytes; called a few times per reply, in order. */
    void (*write)(void *ctx, const uint8_t *bytes, uint32_t count);
    /* Returns the count bytes at address, or NULL when the target will not
     * show that range (not memory, or registers with read side effects). */
    const uint8_t *(*memory)(void *ctx, uint32_t address, uint32_t count);
    void *ctx;
};

void responder_parser_reset(struct responder_parser *parser);

/*
 * Feeds one received byte. Returns 1 when it completes a well-formed
 * read-memory request, stored in *request; 0 otherwise. Frames with a bad
 * checksum or terminator, another command word or another length are
 * dropped without a trace, and the parser hunts for the next magic.
 */
int responder_parser_feed(struct responder_parser *parser, uint8_t byte,
                          struct responder_request *request);

/*
 * Sends the reply to request through port. The reply is streamed, so even a
 * size whose reply exceeds 512 payload bytes is sent as declared (the tool
 * drops such frames). Returns 0 when sent, -1 when nothing was sent because
 * the range is not readable or size exceeds RESPONDER_MAX_READ_SIZE.
 */
int responder_send_reply(const struct responder_port *port,
                         const struct responder_request *request);

/* Feeds count received bytes and answers every read request they complete;
 * write requests are ignored. Returns the number of replies sent. */
int responder_service(struct responder_parser *parser, const struct responder_port *port,
                      const uint8_t *bytes, uint32_t count);

/*
 * As responder_parser_feed, but a well-formed write-memory frame (any length
 * with command 0x0003 and a right checksum and terminator) is reported too:
 * RESPONDER_WRITE_FRAME, with the frame kept in the parser for
 * responder_answer_write until the next byte is fed.
 */
int responder_parser_feed_frame(struct responder_parser *parser, uint8_t byte,
                                struct responder_request *request);

/*
 * Checks the write frame that parser just completed, stores its bytes when it
 * lies inside one of the regions of writes, and sends the reply. Returns the
 * status sent.
 */
int responder_answer_write(const struct responder_parser *parser, const struct responder_port *port,
                           const struct responder_writes *writes);

/* As responder_service, with write requests answered under writes. Returns
 * the number of replies sent. */
int responder_service_writes(struct responder_parser *parser, const struct responder_port *port,
                             const struct responder_writes *writes, const uint8_t *bytes, uint32_t count);

/* A store function for memory that plain byte stores may change. */
void responder_store_bytes(void *ctx, uint32_t address, const uint8_t *bytes, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
