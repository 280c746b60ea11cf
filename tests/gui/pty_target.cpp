/*
 * Drives the master side of a pseudo-terminal as a serial target would. The constructor opens both
 * ends, sets the line raw and makes the master non-blocking. Read, ReadAvailable and Write rely on
 * that last step: they wait in poll or stop on an empty line instead of hanging in the call. If
 * openpty fails, both descriptors are -1 and IsOpen tells the caller.
 */
#include "pty_target.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

PtyTarget::PtyTarget()
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    // The master is the target's wire: no echo or line editing on its side.
    termios raw{};
    if (tcgetattr(m_slave, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(m_slave, TCSANOW, &raw);
    }
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = QString::fromLocal8Bit(name);
}

PtyTarget::~PtyTarget()
{
    if (m_slave >= 0)
        close(m_slave);
    if (m_master >= 0)
        close(m_master);
}

QByteArray PtyTarget::Read(int count, int timeoutMs)
{
    QByteArray got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd wait{m_master, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, so a signal neither
        // ends the wait early nor restarts it.
        if (poll(&wait, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[512];
        // One read takes up to 512 bytes, so the result can be longer than count.
        const ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
    }
    return got;
}

QByteArray PtyTarget::ReadAvailable()
{
    QByteArray got;
    char buffer[512];
    ssize_t n;
    while ((n = read(m_master, buffer, sizeof buffer)) > 0)
        got.append(buffer, n);
    return got;
}

bool PtyTarget::Write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd wait{m_master, POLLOUT, 0};
            poll(&wait, 1, 1000);
        } else {
            return false;
        }
    }
    return true;
}

QByteArray Hex(const char* spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}
