/*
 * Drops a half-received frame through the state alone; the next 0x75 clears payloadCount.
 */
#include "protocol/reply_assembler.h"

void ResetReplyAssembler(ReplyAssembler* a)
{
    a->state = RX_IDLE;
}

