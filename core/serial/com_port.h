// The one serial connection to the target, on a POSIX tty.
//
// A plain record with fixed-size fields and a few operations; every
// operation that can fail returns 0 for success and -1 for failure and leaves
// the reason in errorCode (and the system's reason in systemError). Nothing
// here throws, prints or shows anything.
//
// Threads: Open, Configure and Close run on the owner's thread; Write may run
// on any one thread at a time (a Connection, see link/connection.h, writes
// from whichever thread puts the next request on the line). While a
// ReceiveThread (see receive_thread.h) runs on the port it reads handle and
// readWake; stop it before Close, before a new Open and before the ComPort is
// destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/reply_assembler.h"
#include "serial/comm_error.h"
#include "serial/port_settings.h"

// Device paths such as /dev/ttyUSB0 or /dev/pts/5: up to 255 bytes and a NUL.
constexpr int PORT_NAME_SIZE = 256;
constexpr int PORT_NAME_MIN = 4;  // shorter names are refused before any open

// The wait of one Write is bounded by this per byte plus the constant.
constexpr int WRITE_TIMEOUT_PER_BYTE_MS = 2000;
constexpr int WRITE_TIMEOUT_CONSTANT_MS = 50;

struct ComPort {
    // The open device's descriptor; -1 means no port is open (at construction,
    // after a refused open and after Close).
    int handle = -1;
    // Code of the last failure (CommError); 0 after a successful open.
    int32_t errorCode = COMM_OK;
    // NUL-terminated name of the last open attempt that passed the name test.
    char portName[PORT_NAME_SIZE] = "COM";
    // 1 while handle is an open port, else 0.
    int32_t isOpen = 0;
    // Two wake-up descriptors (eventfd, non-blocking, close-on-exec),
    // created by each Open and closed by the next Open or by destruction; -1
    // when none exists.
    //   readWake:  the receive thread waits on it beside the port; its Stop()
    //              signals it so that a thread blocked in poll() ends at once.
    //   writeWake: a Write waiting for the driver to take its bytes gives up
    //              when it is signalled (CancelWrite, e.g. from a signal
    //              handler of the command-line tool).
    int readWake = -1;
    int writeWake = -1;
    // errno of the system call behind the last failure, 0 if none; for the
    // command-line tool's message (strerror). Message boxes show only
    // CommErrorText.
    int systemError = 0;
    // The line settings of the last successful Configure, for a reopen.
    LineSettings lineSettings;
    // Reset to RX_IDLE by every open attempt that passes the name test, so a
    // frame cut short by Close does not continue into the next connection.
    ReplyAssembler assembler;

    ComPort() = default;
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;
    // Closes an open port as Close does, then both wake-up descriptors.
    ~ComPort();

    // Opens name (a device path) exclusively and applies settings.
    // Returns 0 when the port is open and configured; -1 otherwise, with the
    // port closed again and errorCode naming the first step that failed:
    //   1  name shorter than 4 or longer than 255 bytes (portName keeps the
    //      previous name), device missing, permission refused, busy
    //      (another descriptor holds its lock, or another program's
    //      TIOCEXCL refuses us), or
    //      the path is not a terminal
    //   2  raw mode, non-waiting reads or flushing both queues failed
    //   4, 5  creating readWake, writeWake failed
    //   3  Configure failed
    //  100 the clean-up close of a failed open failed
    // A port still open from an earlier Open is closed first.
    int32_t Open(const char* name, PortSettings settings);
    // The same with the rate spelled out: any positive rate may be asked for.
    // Rates without a Bxxx code go through termios2 (BOTHER); a rate the
    // driver refuses, or cannot get within 2% of, gives code 3 with the
    // system's reason in systemError.
    int32_t Open(const char* name, const LineSettings& settings);

    // Applies baud rate, data bits, parity and stop bits to the open port.
    // Returns 0 (errorCode 0) or -1 (errorCode 3): unreadable terminal
    // attributes, a baudIndex of 10 or more, data bits outside 5..8, a parity
    // or stop-bits code outside 0..2, 1.5 stop bits (not expressible on
    // Linux), or a rate the driver refuses or cannot get within 2% of.
    int32_t Configure(PortSettings settings);
    int32_t Configure(const LineSettings& settings);

    // Writes count bytes as one write and waits until the driver has taken
    // them all, at most 2000 ms per byte plus 50 ms. Returns the number of
    // bytes taken (short on a time-out, a lost device or CancelWrite), or 0
    // when no port is open, count is not positive, or the write is refused at
    // once (a pulled USB adapter gives EIO). Does not touch errorCode.
    int32_t Write(const uint8_t* bytes, int32_t count);

    // Makes a pending Write give up: one that is waiting for the driver to
    // take its bytes. A cancel while no Write waits is forgotten by the next
    // one that has to. Safe from any thread and from a signal handler; a
    // no-op while no port is open.
    void CancelWrite() const;

    // Closes the port if one is open. Returns 0 when no port is open
    // afterwards (also when none was), -1 with errorCode 100 when close()
    // failed. Linux releases the descriptor even then, so handle becomes -1
    // and isOpen 0 either way: the number may already belong to another file.
    int32_t Close();

private:
    // Closes handle (which must be open).
    int32_t Release();
};

// portName, one blank and the words for errorCode, as UTF-8; e.g.
// "/dev/ttyUSB0 串口被占用或是不存在". Changes nothing.
std::string CommErrorText(const ComPort& port);

// Records on the consumer's thread that the open device went away (see
// ReceiveHandOff::LinkLost): errorCode becomes 1, whose words ("port is in
// use or does not exist") are what a new Open would report, and systemError
// the reason the receive thread saw (0 for a plain hang-up).
void NoteLinkLost(ComPort* port, int systemError);
