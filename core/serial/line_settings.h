// Terminal attributes of a line that carries binary frames, built without
// touching a device so that they can be checked on their own.
#pragma once

#include <termios.h>

#include <cstdint>

#include "serial/port_settings.h"

// Raw, transparent 8-bit line: no canonical mode, echo, signals, CR/NL
// translation, XON/XOFF in either direction or stripping; receiver on and modem
// status ignored (CREAD, CLOCAL); reads return at once with what is queued
// (VMIN = VTIME = 0). Hardware flow control (CRTSCTS) is left as it was.
void MakeRawLine(termios* attributes);

// Applies the data bits, parity and stop bits of settings to attributes, and
// the baud rate when the terminal interface has a Bxxx code for it. Returns
// 0, or -1 for a rate of 0, data bits outside 5..8, a parity or stop-bits
// code outside 0..2, or 1.5 stop bits. *arbitraryRate is set to the rate
// that must go through SetArbitraryLineRate (no Bxxx code), or 0 when none.
int ApplyLineSettings(const LineSettings& settings, termios* attributes, uint32_t* arbitraryRate);

// The same for the packed form; a baudIndex of 10 or more is refused.
int ApplyPortSettings(PortSettings settings, termios* attributes, uint32_t* arbitraryRate);

// The Bxxx code for rate, or B0 when the terminal interface has none.
speed_t SpeedCodeFor(uint32_t rate);
