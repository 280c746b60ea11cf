#include "serial/com_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "serial/line_rate.h"
#include "serial/line_settings.h"

namespace {

int64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void CloseDescriptor(int* fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

void DrainWake(int fd)
{
    uint64_t count = 0;
    if (fd >= 0)
        (void)!read(fd, &count, sizeof count);
}

// A rate within 2% of the one asked for still decodes at the far end.
bool RateClose(uint32_t actual, uint32_t wanted)
{
    const uint64_t diff = actual > wanted ? actual - wanted : wanted - actual;
    return diff * 50 <= wanted;
}

}  // namespace

ComPort::~ComPort()
{
    if (isOpen)
        Close();
    CloseDescriptor(&readWake);
    CloseDescriptor(&writeWake);
}

int32_t ComPort::Open(const char* name, PortSettings settings)
{
    return Open(name, LineSettingsOf(settings));
}

int32_t ComPort::Open(const char* name, const LineSettings& settings)
{
    const size_t length = name ? strnlen(name, PORT_NAME_SIZE) : 0;
    if (length < PORT_NAME_MIN || length >= PORT_NAME_SIZE) {
        errorCode = COMM_ERR_OPEN;
        systemError = length < PORT_NAME_MIN ? EINVAL : ENAMETOOLONG;
        return -1;
    }
    if (isOpen)
        Close();

    errorCode = COMM_OK;
    systemError = 0;
    ResetReplyAssembler(&assembler);
    std::memcpy(portName, name, length + 1);

    handle = open(portName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
        systemError = errno;
        errorCode = COMM_ERR_OPEN;
        return -1;
    }
    isOpen = 1;

    auto fail = [this](int32_t code) {
        if (errorCode == COMM_OK) {
            errorCode = code;
            systemError = errno;
        }
    };

    // The lock keeps out a second Tavrin and every program that honours
    // flock, root included, and the kernel drops it with the descriptor,
    // also when the process is killed. TIOCEXCL is not set: it is a flag of
    // the terminal, not of the descriptor, so where something else keeps the
    // terminal alive (a pseudo-terminal's master, another opener) a killed
    // Tavrin would leave it set and every normal user's open refused.
    if (flock(handle, LOCK_EX | LOCK_NB) != 0 || !isatty(handle))
        fail(COMM_ERR_OPEN);

    if (errorCode == COMM_OK) {
        termios attributes{};
        if (tcgetattr(handle, &attributes) != 0)
            fail(COMM_ERR_SETUP);
        else {
            MakeRawLine(&attributes);
            if (tcsetattr(handle, TCSANOW, &attributes) != 0 || tcflush(handle, TCIOFLUSH) != 0)
                fail(COMM_ERR_SETUP);
        }
    }

    if (errorCode == COMM_OK) {
        CloseDescriptor(&readWake);
        CloseDescriptor(&writeWake);
        readWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (readWake < 0)
            fail(COMM_ERR_READ_EVENT);
    }
    if (errorCode == COMM_OK) {
        writeWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (writeWake < 0)
            fail(COMM_ERR_WRITE_EVENT);
    }
    if (errorCode == COMM_OK && Configure(settings) != 0)
        errorCode = COMM_ERR_CONFIG;

    if (errorCode == COMM_OK)
        return 0;
    const int32_t code = errorCode;
    const int reason = systemError;
    if (Release() == 0) {
        errorCode = code;
        systemError = reason;
    }
    return -1;
}

int32_t ComPort::Configure(PortSettings settings)
{
    if (BaudIndexOf(settings) >= BAUD_RATE_COUNT) {
        systemError = EINVAL;
        errorCode = COMM_ERR_CONFIG;
        return -1;
    }
    return Configure(LineSettingsOf(settings));
}

int32_t ComPort::Configure(const LineSettings& settings)
{
    auto fail = [this](int reason) {
        systemError = reason;
        errorCode = COMM_ERR_CONFIG;
        return -1;
    };
    termios attributes{};
    uint32_t arbitraryRate = 0;
    if (tcgetattr(handle, &attributes) != 0)
        return fail(errno);
    if (ApplyLineSettings(settings, &attributes, &arbitraryRate) != 0)
        return fail(EINVAL);
    if (tcsetattr(handle, TCSANOW, &attributes) != 0)
        return fail(errno);
    if (arbitraryRate != 0 && SetArbitraryLineRate(handle, arbitraryRate) != 0)
        return fail(errno);
    // A driver may accept the attributes and quietly keep a rate it cannot
    // do, so the rate is read back.
    uint32_t actualRate = 0;
    if (GetLineRate(handle, &actualRate) != 0)
        return fail(errno);
    if (!RateClose(actualRate, settings.baudRate))
        return fail(EINVAL);
    lineSettings = settings;
    errorCode = COMM_OK;
    return 0;
}

int32_t ComPort::Write(const uint8_t* bytes, int32_t count)
{
    if (!isOpen || handle < 0 || bytes == nullptr || count <= 0)
        return 0;
    const int64_t deadline =
        NowMs() + static_cast<int64_t>(WRITE_TIMEOUT_PER_BYTE_MS) * count + WRITE_TIMEOUT_CONSTANT_MS;
    const size_t total = static_cast<size_t>(count);

    ssize_t n = write(handle, bytes, total);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR)
            return 0;
        n = 0;
    }
    size_t done = static_cast<size_t>(n);
    // The driver's queue was full: wait for room and hand it the rest. A
    // cancel from before this wait is forgotten; the drain comes only here
    // because almost every write is taken whole, and a request a
    // millisecond should not cost a system call more.
    if (done < total)
        DrainWake(writeWake);
    while (done < total) {
        const int64_t left = deadline - NowMs();
        if (left <= 0)
            break;
        pollfd fds[2] = {{handle, POLLOUT, 0}, {writeWake, POLLIN, 0}};
        const int ready = poll(fds, writeWake >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            break;
        n = write(handle, bytes + done, total - done);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int32_t>(done);
}

void ComPort::CancelWrite() const
{
    const uint64_t one = 1;
    if (writeWake >= 0)
        (void)!write(writeWake, &one, sizeof one);
}

int32_t ComPort::Close()
{
    return isOpen ? Release() : 0;
}

int32_t ComPort::Release()
{
    const int rc = close(handle);
    const int reason = errno;
    handle = -1;
    isOpen = 0;
    if (rc != 0) {
        errorCode = COMM_ERR_CLOSE;
        systemError = reason;
        return -1;
    }
    return 0;
}

std::string CommErrorText(const ComPort& port)
{
    std::string text(port.portName, strnlen(port.portName, PORT_NAME_SIZE));
    text += ' ';
    text += CommErrorWords(port.errorCode);
    return text;
}

void NoteLinkLost(ComPort* port, int systemError)
{
    port->errorCode = COMM_ERR_OPEN;
    port->systemError = systemError;
}
