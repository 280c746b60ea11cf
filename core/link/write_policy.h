// What became of a write, for every front end: the one set of rules by which
// tavrin-cli write and the Watch window judge a write transaction, the probe
// that follows a write without reply, and the read-back. Each front end
// words the verdict its own way (an exit status and a line on standard
// error, a message on the row); the judgement is this file's alone.
#pragma once

#include <cstdint>
#include <vector>

#include "link/write_transaction.h"

enum class WriteVerdict {
    Written,         // written, and the read-back holds the bytes (or bits) written
    NotKept,         // written, but the read-back holds something else
    ReadBackFailed,  // written, but the read-back did not come back well
    Unsent,          // the reads that must go first got no reply: nothing was written
    NeedsProbe,      // no reply to the write: a 1-byte read tells why (JudgeProbe)
    WrongLength,     // the reply had the wrong length
    BadChecksum,     // the reply's checksum is wrong: whether it was written is unknown
    PortGone,        // the port was lost or closed
    Refused,         // the target refused it: not writable, size out of range, malformed
    OtherReply,      // any other reply status
};

// The verdict on a finished write transaction with read-back. written: the
// bytes sent. For a bitfield, keptBits gives the bits (offset, size in bits)
// that must read back as written: the firmware may move its neighbours.
WriteVerdict JudgeWrite(const WriteResult& result, const std::vector<uint8_t>& written, bool bigEndian = false,
                        uint32_t bitOffset = 0, uint32_t bitSize = 0);

enum class ProbeVerdict {
    DoesNotAcceptWrites,  // reads are answered: the target ignores the write command
    NotAnswering,         // no reply to a read either
    PortGone,
};

// The 1-byte read after a write without reply.
ProbeVerdict JudgeProbe(const LinkResult& probe);
