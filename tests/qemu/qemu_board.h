// QEMU's stm32vldiscovery board running the board variant of the demo
// firmware, for one test or benchmark. It hides what QEMU's serial
// pseudo-terminal does by surprise:
// - the terminal's path is only known from QEMU's output;
// - QEMU reads the terminal only while someone holds it open, and otherwise
//   looks again once a second, so requests written meanwhile pile up and
//   come back later as stale replies: Start() opens it at once and keeps it
//   open until Stop();
// - bytes that arrive before the firmware has enabled its UART are taken and
//   dropped, and nothing tells from outside when that has happened: Start()
//   probes until the firmware answers, each probe asking for another size,
//   and returns once the latest probe's reply is in, so that no stale reply
//   is left for the caller.
// QEMU is stopped by its pid in Stop() and the destructor, and is killed by
// the kernel when the process that started it dies, so a failing or
// crashing test leaves no QEMU behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class QemuBoard {
public:
    QemuBoard() = default;
    ~QemuBoard();
    QemuBoard(const QemuBoard&) = delete;
    QemuBoard& operator=(const QemuBoard&) = delete;

    // With a port, QEMU also serves its gdbstub on 127.0.0.1:port (set
    // before Start).
    void SetGdbPort(uint16_t port) { gdbPort_ = port; }

    // Starts QEMU on elfPath and returns 0 once the firmware has answered
    // the probe; -1 with Error() saying what went wrong (QEMU stopped again).
    int Start(const std::string& elfPath, int answerTimeoutMs = 30000);

    // Starts QEMU with its processor stopped (-S), holding the terminal open
    // as Start() does: the emulator's own cost, without a guest running.
    int StartPaused(const std::string& elfPath);

    // Kills QEMU (SIGKILL) and waits for it; closes the held terminal.
    void Stop();

    const std::string& Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    const std::string& Error() const { return error_; }

    // The held-open terminal, in raw mode: a client of our own can talk
    // through it (nobody else should read it meanwhile).
    int Terminal() const { return terminal_; }

private:
    uint16_t gdbPort_ = 0;
    int Fail(const std::string& what);
    int Launch(const std::string& elfPath, bool paused);

    pid_t pid_ = -1;
    int output_ = -1;  // QEMU's stdout and stderr
    int terminal_ = -1;
    std::string port_;
    std::string error_;
};

// One read-memory round trip through fd, checked frame by frame: magic,
// length, checksum, terminator, reply command and echoed size. Returns 0 and
// the data, or -1 with *error set.
int ReadMemoryRoundTrip(int fd, uint32_t address, uint16_t size, int timeoutMs, std::vector<uint8_t>* data,
                        std::string* error);

// Checks one complete reply frame for a read of size bytes; returns an empty
// string when it is sound, otherwise what is wrong.
std::string CheckReadReplyFrame(const uint8_t* frame, size_t length, uint16_t size);

// The board variant's ELF, committed beside its sources.
std::string BoardElfPath();

// A loopback TCP port that was free a moment ago, for QEMU's gdbstub.
uint16_t FreeLoopbackPort();

// "qemu-system-arm", or $TAVRIN_QEMU when set.
std::string QemuProgram();
