// Line rates in bits per second through Linux's termios2 interface, which
// also carries rates that have no Bxxx code (128000, 256000). Kept apart
// because <asm/termbits.h> cannot share a translation unit with <termios.h>.
#pragma once

#include <cstdint>

// Sets input and output rate of the tty fd to rate. Returns 0, or -1 with
// errno when the driver refuses.
int SetArbitraryLineRate(int fd, uint32_t rate);

// The output rate the driver reports for fd. Returns 0, or -1 with errno.
int GetLineRate(int fd, uint32_t* rate);
