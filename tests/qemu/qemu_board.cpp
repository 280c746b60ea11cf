/*
 * Runs QEMU as a child process and talks to its serial pseudo-terminal in binary frames. Launch
 * forks QEMU, reads its output through a pipe until the terminal's path appears, then opens that
 * path in raw mode; Start goes on to AwaitFirmware, which probes until the firmware answers.
 * Failures during start-up go through Fail, which keeps the message and lets Stop release whatever
 * had been acquired. Waiting is bounded by a deadline computed once per operation, so retries and
 * partial transfers do not extend it.
 */
#include "qemu_board.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "protocol/frame.h"

namespace {

using Clock = std::chrono::steady_clock;

// QEMU names the terminal in one line on its standard output.
constexpr char kPtyLinePrefix[] = "char device redirected to ";
// The label is the id given to -chardev in Launch; change both together, or the path is never
// found.
constexpr char kPtyLineSuffix[] = " (label u0)";

// Allow a loaded host a few seconds to get QEMU to print the terminal.
constexpr int kPtyNameTimeoutMs = 10000;

// Probes read the start of flash (the vector table), which every image has.
constexpr uint32_t kProbeAddress = 0x08000000;
constexpr int kProbeIntervalMs = 250;
// Allows 100 probes of distinct sizes. At one every 250 ms they last about 25 s; after that the
// loop only listens until its deadline.
constexpr uint16_t kMaxProbeSize = 4 * 100;

// Clamped at 0 because poll takes a negative timeout as "wait for ever".
int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Finds the terminal's path in QEMU's output so far; empty until the whole
// line has arrived.
std::string PtyPathIn(const std::string& output)
{
    const size_t start = output.find(kPtyLinePrefix);
    if (start == std::string::npos)
        return {};
    // sizeof counts the terminating NUL, hence the - 1.
    const size_t from = start + sizeof kPtyLinePrefix - 1;
    const size_t end = output.find(kPtyLineSuffix, from);
    if (end == std::string::npos)
        return {};
    return output.substr(from, end - from);
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Works on a non-blocking descriptor: a short write moves sent forward, and a full queue (EAGAIN)
// leads to a poll for room. The deadline matters only when write makes no progress.
int WriteAll(int fd, const uint8_t* bytes, size_t count, Clock::time_point deadline, std::string* error)
{
    size_t sent = 0;
    while (sent < count) {
        const ssize_t n = write(fd, bytes + sent, count - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            *error = std::string("write: ") + std::strerror(errno);
            return -1;
        }
        pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, MillisecondsLeft(deadline)) == 0) {
            *error = "request not taken in time";
            return -1;
        }
    }
    return 0;
}

// Bytes written to the terminal before the firmware has enabled its UART
// are taken by QEMU and dropped, and there is no telling from outside when
// that has happened. So probes go out until one is answered, each asking for
// a different size (4, 8, 12, ...). Replies come back in order, so once the
// latest probe's reply is in, every earlier probe that was not dropped has
// been answered before it, and nothing stale is left on the line.
int AwaitFirmware(int fd, int timeoutMs, std::string* error)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> received;
    uint16_t latest = 0;  // size asked by the latest probe
    auto nextProbe = Clock::now();
    for (;;) {
        // Buffered bytes hold back the next probe: raising latest while a reply is arriving would
        // turn that reply into an old one and prolong the wait.
        if (latest < kMaxProbeSize && Clock::now() >= nextProbe && (received.empty() || latest == 0)) {
            latest = static_cast<uint16_t>(latest + 4);
            uint8_t request[READ_REQUEST_SIZE];
            BuildReadMemoryRequest(latest, kProbeAddress, request);
            if (WriteAll(fd, request, sizeof request, deadline, error) != 0)
                return -1;
            nextProbe = Clock::now() + std::chrono::milliseconds(kProbeIntervalMs);
        }
        // Take whole reply frames off the front; the size they echo says
        // which probe they answer.
        while (received.size() >= 12) {
            // The echoed size sits at offset 10, after the 8 bytes before the payload and the
            // 2-byte command; the data starts at 12.
            const uint16_t size = Le16(received.data() + 10);
            const size_t length = static_cast<size_t>(FRAME_OVERHEAD) + 4 + size;
            // Tested before waiting for the whole frame, since a garbage size would have the loop
            // wait for bytes that never come.
            if (size == 0 || size % 4 || size > latest) {
                *error = "a reply to no probe: " + std::to_string(received.size()) + " bytes";
                return -1;
            }
            if (received.size() < length)
                break;
            *error = CheckReadReplyFrame(received.data(), length, size);
            if (!error->empty())
                return -1;
            // If probes 4 and 8 were dropped and 12 and 16 answered, the reply of size 12 is
            // erased below and the one of size 16 ends the wait, provided no byte follows it.
            if (size == latest && received.size() == length)
                return 0;
            received.erase(received.begin(), received.begin() + static_cast<long>(length));
        }
        // Checked after the parsing, so a reply that is already buffered still counts when time
        // has run out.
        const int left = MillisecondsLeft(deadline);
        if (left == 0) {
            *error = "no answer within " + std::to_string(timeoutMs) + " ms (" + std::to_string(latest / 4) +
                     " probes sent, " + std::to_string(received.size()) + " bytes received)";
            return -1;
        }
        pollfd p = {fd, POLLIN, 0};
        // Capped at the probe interval so that the loop comes round to send the next probe. A
        // timeout needs no handling: the read then fails with EAGAIN.
        poll(&p, 1, std::min(left, kProbeIntervalMs));
        if (p.revents & POLLHUP) {
            *error = "the terminal hung up";
            return -1;
        }
        uint8_t buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            received.insert(received.end(), buffer, buffer + n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            *error = std::string("read: ") + std::strerror(errno);
            return -1;
        }
    }
}

}  // namespace

QemuBoard::~QemuBoard() { Stop(); }

// Stop clears port_ but leaves error_ alone, so the message outlives the clean-up. Returning -1
// lets callers write return Fail(...).
int QemuBoard::Fail(const std::string& what)
{
    error_ = what;
    Stop();
    return -1;
}

int QemuBoard::Start(const std::string& elfPath, int answerTimeoutMs)
{
    if (Launch(elfPath, false) != 0)
        return -1;
    std::string why;
    if (AwaitFirmware(terminal_, answerTimeoutMs, &why) != 0)
        return Fail("the firmware did not answer on " + port_ + ": " + why);
    return 0;
}

// No probing here: a stopped processor would never answer.
int QemuBoard::StartPaused(const std::string& elfPath) { return Launch(elfPath, true); }

int QemuBoard::Launch(const std::string& elfPath, bool paused)
{
    // Ends an earlier run first; otherwise its pid and descriptors would be overwritten and lost.
    // The gdb port is kept.
    Stop();
    error_.clear();
    if (access(elfPath.c_str(), R_OK) != 0)
        return Fail("cannot read " + elfPath);
    const std::string program = QemuProgram();
    std::vector<std::string> args = {program,     "-M",      "stm32vldiscovery", "-display",
                                     "none",      "-monitor", "none",            "-chardev",
                                     "pty,id=u0", "-serial", "chardev:u0",      "-kernel",
                                     elfPath};
    if (paused)
        args.push_back("-S");
    if (gdbPort_ != 0) {
        args.push_back("-gdb");
        args.push_back("tcp:127.0.0.1:" + std::to_string(gdbPort_));
    }
    // These pointers lead into the strings of args, so args must not change from here on. The
    // array is built before fork because the child may not allocate.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Close-on-exec keeps these descriptors out of other child processes; the copies dup2 makes in
    // the child lack the flag and so survive the exec.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return Fail(std::string("pipe: ") + std::strerror(errno));
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls from here on. The kernel kills QEMU
        // when we die, however we die.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever come; a changed
        // parent pid reveals that case.
        if (getppid() != parent)
            _exit(127);
        dup2(devNull, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        // Returns only on failure. The message then goes into the pipe, and the parent reports it
        // along with the end of output.
        execvp(argv[0], argv.data());
        static const char message[] = "cannot start qemu-system-arm\n";
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        // _exit, unlike exit, does not flush stdio buffers or run exit handlers inherited from the
        // parent.
        _exit(127);
    }
    // While the parent held this write end, the read below could never see end of file if QEMU
    // died early.
    close(out[1]);
    if (devNull >= 0)
        close(devNull);
    // Stored before the fork result is examined, so that Fail closes it through Stop.
    output_ = out[0];
    if (pid_ < 0) {
        pid_ = -1;
        return Fail(std::string("fork: ") + std::strerror(errno));
    }

    std::string output;
    const auto nameDeadline = Clock::now() + std::chrono::milliseconds(kPtyNameTimeoutMs);
    // The line may arrive in pieces, so the search runs over everything collected so far.
    while ((port_ = PtyPathIn(output)).empty()) {
        pollfd fd = {output_, POLLIN, 0};
        const int left = MillisecondsLeft(nameDeadline);
        if (left == 0)
            return Fail("QEMU named no terminal within " + std::to_string(kPtyNameTimeoutMs) + " ms: " + output);
        if (poll(&fd, 1, left) < 0 && errno != EINTR)
            return Fail(std::string("poll: ") + std::strerror(errno));
        char buffer[512];
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n == 0)
            return Fail("QEMU ended before naming its terminal: " + output);
        if (n > 0)
            output.append(buffer, static_cast<size_t>(n));
    }

    // O_NONBLOCK is what the read and write loops above rely on; O_NOCTTY keeps the terminal from
    // becoming this process's controlling terminal.
    terminal_ = open(port_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal_ < 0)
        return Fail("cannot open " + port_ + ": " + std::strerror(errno));
    // Without raw mode the line discipline would echo, hold back input until a line ends and
    // translate some byte values, which breaks binary frames.
    termios raw{};
    if (tcgetattr(terminal_, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(terminal_, TCSANOW, &raw);
    }

    return 0;
}

// Every field is reset after release, so a second call, such as the destructor's, finds nothing to
// do.
void QemuBoard::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        // Waiting reaps the child, so no zombie remains; a signal merely restarts the wait.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    if (terminal_ >= 0)
        close(terminal_);
    terminal_ = -1;
    if (output_ >= 0)
        close(output_);
    output_ = -1;
    port_.clear();
}

std::string CheckReadReplyFrame(const uint8_t* frame, size_t length, uint16_t size)
{
    const size_t expected = static_cast<size_t>(FRAME_OVERHEAD) + 4 + size;
    // Comes first because the checks below index into the frame.
    if (length != expected)
        return "frame of " + std::to_string(length) + " bytes, expected " + std::to_string(expected);
    if (std::memcmp(frame, FRAME_MAGIC, sizeof FRAME_MAGIC) != 0)
        return "bad magic";
    const uint16_t payloadLength = Le16(frame + 4);
    if (payloadLength != size + 4)
        return "payload length " + std::to_string(payloadLength) + ", expected " + std::to_string(size + 4);
    // For a 4-byte read payloadLength is 8: the sum covers bytes 4 to 15, the checksum is byte 16
    // and the terminator byte 17.
    const uint8_t checksum = FrameChecksum(frame + 4, 4 + payloadLength);
    if (frame[8 + payloadLength] != checksum)
        return "bad checksum";
    if (frame[9 + payloadLength] != FRAME_TERMINATOR)
        return "bad terminator";
    if (Le16(frame + 8) != REPLY_READ_MEMORY)
        return "not a read-memory reply";
    if (Le16(frame + 10) != size)
        return "echoed size " + std::to_string(Le16(frame + 10)) + ", expected " + std::to_string(size);
    return {};
}

// Expects a quiet line, since the first bytes to arrive are taken as this request's reply. On
// failure *data is left unchanged; on success *error is empty.
int ReadMemoryRoundTrip(int fd, uint32_t address, uint16_t size, int timeoutMs, std::vector<uint8_t>* data,
                        std::string* error)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t request[READ_REQUEST_SIZE];
    BuildReadMemoryRequest(size, address, request);
    if (WriteAll(fd, request, sizeof request, deadline, error) != 0)
        return -1;
    const size_t want = static_cast<size_t>(FRAME_OVERHEAD) + 4 + size;
    std::vector<uint8_t> frame(want);
    size_t got = 0;
    // A read of nothing is no end of file here: whoever opened the terminal
    // last may have left it with VMIN = 0, where an empty queue reads as 0
    // bytes even without O_NONBLOCK. The end is a hang-up, which poll tells.
    while (got < want) {
        pollfd p = {fd, POLLIN, 0};
        const int left = MillisecondsLeft(deadline);
        if (left == 0 || poll(&p, 1, left) == 0) {
            *error = "no complete reply within " + std::to_string(timeoutMs) + " ms (" + std::to_string(got) +
                     " of " + std::to_string(want) + " bytes)";
            return -1;
        }
        // Asks for no more than the rest of this frame, so later bytes stay queued for the next
        // caller.
        const ssize_t n = read(fd, frame.data() + got, want - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            *error = std::string("read: ") + std::strerror(errno);
            return -1;
        } else if (n == 0 && (p.revents & POLLHUP)) {
            *error = "the terminal hung up";
            return -1;
        }
    }
    *error = CheckReadReplyFrame(frame.data(), frame.size(), size);
    if (!error->empty())
        return -1;
    // Drops the 12 bytes ahead of the data, and the checksum and terminator behind it.
    data->assign(frame.begin() + 12, frame.begin() + 12 + size);
    return 0;
}

std::string BoardElfPath()
{
    return std::string(TAVRIN_SOURCE_DIR) + "/firmware/board/demo_stm32vldiscovery.elf";
}

std::string QemuProgram()
{
    const char* override = std::getenv("TAVRIN_QEMU");
    // An empty variable counts as unset. The value is one program name or path for execvp, not a
    // command line with arguments.
    return override && *override ? override : "qemu-system-arm";
}

// Binding to port 0 makes the kernel pick a port, which getsockname then reads back. The socket is
// closed before returning, so another process could take the port. Failure gives 0, which Launch
// treats as no gdbstub.
uint16_t FreeLoopbackPort()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
    close(s);
    return ok ? ntohs(a.sin_port) : 0;
}
