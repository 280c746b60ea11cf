/*
 * Target side of the read-memory protocol: a request parser fed one byte at
 * a time and a reply writer. Plain C with no hardware dependency; a firmware
 * supplies two functions (send bytes, locate memory) in a responder_port.
 *
 * Frame: 75 43 50 72 | length (LE16) | 2 reserved | payload | checksum | '/'
 * where checksum = ~(sum of length, reserved and payload bytes).
 * Request payload: 02 00 | size (LE16) | address (LE32).
 * Reply payload:   02 80 | size (LE16, echoed) | size bytes of memory.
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
    RESPONDER_MAX_READ_SIZE = 0xFFFF - 4 /* the reply's length field must hold size + 4 */
};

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
    uint8_t payload[RESPONDER_REQUEST_PAYLOAD]; /* all that a request carries */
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

/* Feeds count received bytes and answers every request they complete.
 * Returns the number of replies sent. */
int responder_service(struct responder_parser *parser, const struct responder_port *port,
                      const uint8_t *bytes, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
