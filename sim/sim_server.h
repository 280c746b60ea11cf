// The simulator's event loop: requests from the pseudo-terminal, replies
// written when their time comes, the demo variables moved on a timer, and a
// clean end on SIGINT, SIGTERM or SIGHUP (or at end of standard input).
#pragma once

#include <cstdint>

class SimTarget;
struct PtyLink;

struct ServerOptions {
    uint32_t tickMs = 10;        // update period of the demo variables; 0 freezes them
    bool untilStdinEof = false;  // also end when standard input reaches end of file
    uint32_t lineRate = 0;       // bits per second both ways; 0: as fast as the pty goes
    uint32_t lineBitsPerByte = 10;  // 8N1; 11 with parity or a second stop bit, 12 with both
    bool pacingReport = false;   // paced: the writes' lateness on stderr at the end
};

// Blocks SIGINT, SIGTERM and SIGHUP and returns a descriptor that reports
// them, or -1. Call before anything else runs so the signals are never lost.
int TakeTerminationSignals();

// Serves until a termination signal arrives on signalFd (or stdin ends, when
// asked). Returns 0 on a clean end, -1 when the loop itself failed.
int RunServer(SimTarget& target, PtyLink& link, const ServerOptions& options, int signalFd);
