#include "serial/receive_thread.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "serial/com_port.h"

namespace {

void ClearWake(int fd)
{
    uint64_t count = 0;
    (void)!read(fd, &count, sizeof count);
}

void SignalWake(int fd)
{
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

}  // namespace

int64_t SteadyMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

ReceiveThread::~ReceiveThread()
{
    Join();
    const int kick = m_kick.exchange(-1);
    if (kick >= 0)
        close(kick);
}

void ReceiveThread::Join()
{
    if (!m_joinable)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
    }
    m_slotFree.notify_all();
    SignalWake(m_wake);
    if (!pthread_equal(pthread_self(), m_thread)) {
        pthread_join(m_thread, nullptr);
        m_joinable = false;
    } else {
        pthread_detach(m_thread);  // ending on its own: nobody is left to join it
        m_joinable = false;
    }
}

int32_t ReceiveThread::Start(ComPort* port, ReceiveHandOff* handOff)
{
    if (m_joinable && pthread_equal(pthread_self(), m_thread))
        return -1;  // the running thread cannot join itself
    Stop();
    if (port == nullptr || handOff == nullptr || !port->isOpen || port->handle < 0 || port->readWake < 0)
        return -1;
    m_handOff = handOff;
    m_fd = port->handle;
    m_wake = port->readWake;
    ClearWake(m_wake);
    if (m_kick.load() < 0)
        m_kick.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (m_kick.load() < 0)
        return -1;
    ClearWake(m_kick.load());
    std::memset(m_rxBuffer, 0, sizeof m_rxBuffer);
    std::memset(m_stageBuffer, 0, sizeof m_stageBuffer);
    m_rxCount = 0;
    m_stageCount = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parked = false;
        m_stopRequested = false;
        m_lostPending = false;
        m_lostError = 0;
    }
    m_running.store(true, std::memory_order_release);
    if (pthread_create(&m_thread, nullptr, &ReceiveThread::ThreadMain, this) != 0) {
        m_running.store(false, std::memory_order_release);
        return -1;
    }
    m_joinable = true;
    return 0;
}

void* ReceiveThread::ThreadMain(void* self)
{
    static_cast<ReceiveThread*>(self)->Loop();
    return nullptr;
}

void ReceiveThread::Kick()
{
    const int kick = m_kick.load();
    if (kick >= 0 && m_running.load(std::memory_order_acquire))
        SignalWake(kick);
}

bool ReceiveThread::OnReceiveThread() const
{
    return m_running.load(std::memory_order_acquire) && pthread_equal(pthread_self(), m_thread);
}

void ReceiveThread::Loop()
{
    // Wake-ups at a consumer's deadline are meant to the microsecond, not
    // within the default 50 us of timer slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    const int kick = m_kick.load();
    for (;;) {
        const int64_t due = m_handOff->Tick();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopRequested)
                break;
        }
        timespec wait{};
        timespec* limit = nullptr;
        if (due >= 0) {
            const int64_t left = std::max<int64_t>(0, due - SteadyMicros());
            wait.tv_sec = static_cast<time_t>(left / 1000000);
            wait.tv_nsec = static_cast<long>(left % 1000000) * 1000;
            limit = &wait;
        }
        pollfd fds[3] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}, {kick, POLLIN, 0}};
        const int ready = ppoll(fds, 3, limit, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            NoteLost(errno);
            break;
        }
        if (fds[1].revents != 0)
            break;
        if (fds[2].revents != 0)
            ClearWake(kick);
        const short events = fds[0].revents;
        if ((events & POLLNVAL) != 0) {
            NoteLost(EBADF);
            break;
        }
        const bool hungUp = (events & (POLLERR | POLLHUP)) != 0;
        if (!hungUp && (events & POLLIN) == 0)
            continue;
        // After a hang-up the queue may still hold bytes; read until it is
        // empty, and only then report the loss.
        const ssize_t n = read(m_fd, m_rxBuffer, RX_READ_MAX);
        if (n > 0) {
            if (!ParkAndWait(static_cast<uint32_t>(n)))
                break;
            continue;
        }
        const int reason = n < 0 ? errno : 0;
        if (!hungUp && (n == 0 || reason == EAGAIN || reason == EINTR))
            continue;
        NoteLost(reason == EAGAIN || reason == EINTR ? 0 : reason);
        break;
    }
    m_running.store(false, std::memory_order_release);
}

bool ReceiveThread::ParkAndWait(uint32_t count)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rxCount = count;
        m_parked = true;
    }
    m_handOff->BatchParked();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_slotFree.wait(lock, [this] { return !m_parked || m_stopRequested; });
    return !m_stopRequested;
}

void ReceiveThread::NoteLost(int systemError)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lostPending = true;
        m_lostError = systemError;
    }
    m_handOff->BatchParked();
}

void ReceiveThread::Deliver()
{
    if (m_handOff == nullptr)
        return;
    if (m_delivering) {
        // Nested inside Feed or LinkLost (a message box's event loop): this
        // call's batch is left parked and asked for again once the outer
        // Deliver has returned, so bytes are never fed out of order.
        m_deliverDeferred = true;
        return;
    }
    m_delivering = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_parked) {
        // One batch per call: under a flood the consumer's thread gets back
        // to its event loop between batches instead of feeding for as long
        // as the line keeps delivering. Every park posts its own call.
        std::memcpy(m_stageBuffer, m_rxBuffer, m_rxCount);
        m_stageCount = m_rxCount;
        m_parked = false;
        lock.unlock();
        m_slotFree.notify_one();
        m_handOff->Feed(m_stageBuffer, m_stageCount);
        m_stageCount = 0;
    } else if (m_lostPending) {
        m_lostPending = false;
        const int reason = m_lostError;
        lock.unlock();
        // The consumer's answer to a lost device is to stop and close,
        // perhaps to open again: let it call back in.
        m_delivering = false;
        m_handOff->LinkLost(reason);
        return;
    } else {
        lock.unlock();
    }
    m_delivering = false;
    if (m_deliverDeferred) {
        m_deliverDeferred = false;
        m_handOff->BatchParked();
    }
}

void ReceiveThread::Stop()
{
    if (!m_joinable)
        return;
    if (pthread_equal(pthread_self(), m_thread)) {
        // A direct consumer on the receive thread: its loop ends on return,
        // and the next Start, Stop or destruction joins it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
    }
    m_slotFree.notify_all();
    SignalWake(m_wake);
    pthread_join(m_thread, nullptr);
    m_joinable = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lostPending = false;
    }
    Deliver();
}
