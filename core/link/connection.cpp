#include "link/connection.h"

#include <algorithm>

#include "protocol/reply_assembler.h"

namespace {

// The quiet that ends a drain: 20 byte times at the line's rate, at least 2 ms.
int64_t QuietMicros(const LineSettings& s)
{
    if (s.baudRate == 0)
        return 2000;
    const int64_t twentyBytes = 20 * static_cast<int64_t>(BitsPerByte(s)) * 1000000 / s.baudRate;
    return std::max<int64_t>(2000, twentyBytes);
}

}  // namespace

const char* LinkStatusText(LinkStatus status)
{
    switch (status) {
    case LinkStatus::Ok:
        return "ok";
    case LinkStatus::Timeout:
        return "no reply";
    case LinkStatus::BadChecksum:
        return "bad checksum";
    case LinkStatus::BadFrame:
        return "reply of the wrong length";
    case LinkStatus::PortClosed:
        return "port not open";
    case LinkStatus::Lost:
        return "device lost";
    }
    return "unknown";
}

const char* CheckRead(uint32_t address, uint32_t size)
{
    if (size == 0)
        return "nothing to read at size 0";
    if (size > LINK_MAX_READ_SIZE)
        return "larger than the 1 MiB a read may ask for";
    if (size - 1 > UINT32_MAX - address)
        return "runs past the end of the 32-bit address space";
    return nullptr;
}

std::vector<LinkRequest> ReadRequests(uint32_t address, uint32_t size)
{
    std::vector<LinkRequest> requests;
    requests.reserve((size + LINK_MAX_PIECE - 1) / LINK_MAX_PIECE);
    for (uint32_t done = 0; done < size;) {
        const uint32_t piece = std::min(LINK_MAX_PIECE, size - done);
        LinkRequest r;
        r.frame.resize(READ_REQUEST_SIZE);
        uint8_t request[READ_REQUEST_SIZE];
        BuildReadMemoryRequest(static_cast<uint16_t>(piece), address + done, request);
        std::copy(request, request + READ_REQUEST_SIZE, r.frame.begin());
        r.replyCommand = REPLY_READ_MEMORY;
        r.replyPayloadLength = static_cast<int32_t>(piece) + 4;
        requests.push_back(std::move(r));
        done += piece;
    }
    return requests;
}

Connection::~Connection()
{
    Close();
}

int32_t Connection::Open(const char* path, const LineSettings& settings)
{
    Close();
    if (m_port.Open(path, settings) != 0)
        return -1;
    m_path = path;
    m_settings = settings;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quietUs = QuietMicros(settings);
        m_phase = Phase::Idle;
        ResetReplyAssembler(&m_port.assembler);
    }
    m_lost.store(false, std::memory_order_release);
    m_open.store(true, std::memory_order_release);
    if (m_receiver.Start(&m_port, this) != 0) {
        m_open.store(false, std::memory_order_release);
        m_port.Close();
        m_port.errorCode = COMM_ERR_SETUP;
        return -1;
    }
    return 0;
}

int32_t Connection::Close()
{
    m_open.store(false, std::memory_order_release);
    m_receiver.Stop();
    const int32_t closed = m_port.Close();
    std::vector<Completion> done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int64_t now = SteadyMicros();
        while (!m_queue.empty())
            FinishLocked(LinkStatus::PortClosed, now);
        m_phase = Phase::Idle;
        done.swap(m_completed);
    }
    m_lost.store(false, std::memory_order_release);
    for (Completion& c : done) {
        if (c.done)
            c.done(c.result);
    }
    return closed;
}

int32_t Connection::Reopen()
{
    const std::string path = m_path;
    const LineSettings settings = m_settings;
    if (path.empty()) {
        m_port.errorCode = COMM_ERR_OPEN;
        return -1;
    }
    return Open(path.c_str(), settings);
}

int32_t Connection::SubmitRead(uint32_t address, uint32_t size, uint32_t timeoutMs, LinkCallback done,
                               int64_t notBeforeUs)
{
    if (CheckRead(address, size) != nullptr)
        return -1;
    return Submit(ReadRequests(address, size), timeoutMs, std::move(done), notBeforeUs);
}

int32_t Connection::Submit(std::vector<LinkRequest> requests, uint32_t timeoutMs, LinkCallback done,
                           int64_t notBeforeUs)
{
    if (requests.empty() || !IsOpen())
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    Transaction t;
    t.requests = std::move(requests);
    t.timeoutMs = timeoutMs;
    t.notBeforeUs = notBeforeUs;
    t.done = std::move(done);
    m_queue.push_back(std::move(t));
    if (m_phase == Phase::Idle && m_queue.size() == 1) {
        StartNextLocked(SteadyMicros());
        // A wake-up per request would cost more than the request itself at
        // a thousand a second: the receive thread learns the deadline at its
        // next look at the clock, unless that comes too late.
        const int64_t due = m_phase == Phase::Waiting ? m_deadlineUs : notBeforeUs;
        if (due < m_waitEndUs && !m_receiver.OnReceiveThread())
            m_receiver.Kick();
    }
    return 0;
}

void Connection::CancelQueued()
{
    std::vector<Completion> done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool frontOnLine = !m_queue.empty() && (m_phase == Phase::Waiting || m_queue.front().next > 0);
        const int64_t now = SteadyMicros();
        const size_t keep = frontOnLine ? 1 : 0;
        for (size_t i = keep; i < m_queue.size(); ++i) {
            Transaction& t = m_queue[i];
            t.result.status = LinkStatus::PortClosed;
            t.result.completedUs = now;
            t.result.bytes.clear();
            done.push_back({std::move(t.done), std::move(t.result)});
        }
        m_queue.erase(m_queue.begin() + static_cast<long>(keep), m_queue.end());
    }
    for (Completion& c : done) {
        if (c.done)
            c.done(c.result);
    }
}

LinkCounters Connection::Counters() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counters;
}

size_t Connection::Pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

void Connection::StartNextLocked(int64_t now)
{
    if (m_phase != Phase::Idle || m_queue.empty() || !IsOpen())
        return;
    Transaction& t = m_queue.front();
    if (t.next == 0 && t.notBeforeUs > now)
        return;  // Tick sends it at its time
    const LinkRequest& r = t.requests[t.next];
    if (t.next == 0) {
        t.result.sentUs = now;
        m_badChecksum = false;
    }
    ResetReplyAssembler(&m_port.assembler);
    m_phase = Phase::Waiting;
    m_deadlineUs = now + static_cast<int64_t>(t.timeoutMs) * 1000;
    // A short write (a device going away) is left to the timeout or to the
    // lost notice that follows it.
    m_port.Write(r.frame.data(), static_cast<int32_t>(r.frame.size()));
}

void Connection::FinishLocked(LinkStatus status, int64_t now)
{
    Transaction& t = m_queue.front();
    t.result.status = status;
    t.result.completedUs = now;
    if (status != LinkStatus::Ok && status != LinkStatus::BadChecksum)
        t.result.bytes.clear();
    m_completed.push_back({std::move(t.done), std::move(t.result)});
    m_queue.pop_front();
    m_phase = Phase::Idle;
}

void Connection::DrainLocked(int64_t now, uint32_t timeoutMs)
{
    ResetReplyAssembler(&m_port.assembler);
    m_phase = Phase::Draining;
    m_quietUntilUs = now + m_quietUs;
    m_drainEndUs = now + static_cast<int64_t>(timeoutMs) * 1000;
}

// The frame the assembler has just completed, against the request on the line.
bool Connection::TakeReplyLocked(int64_t now)
{
    const ReplyAssembler& a = m_port.assembler;
    Transaction& t = m_queue.front();
    const LinkRequest& r = t.requests[t.next];
    const int32_t length = a.replyLength;
    const uint16_t command = length >= 2 ? static_cast<uint16_t>(a.replyPayload[0] | a.replyPayload[1] << 8) : 0;
    if (length < 2 || command != r.replyCommand) {
        ++m_counters.strayFrames;
        return true;  // not an answer to anything we asked: keep waiting
    }
    const uint32_t timeoutMs = t.timeoutMs;
    if (length != r.replyPayloadLength) {
        ++m_counters.badFrames;
        FinishLocked(LinkStatus::BadFrame, now);
        DrainLocked(now, timeoutMs);
        return false;
    }
    if (length > 4)
        t.result.bytes.insert(t.result.bytes.end(), a.replyPayload + 4, a.replyPayload + length);
    if (!a.replyChecksumOk) {
        ++m_counters.badChecksums;
        m_badChecksum = true;
    } else {
        ++m_counters.replies;
    }
    ++t.next;
    if (t.next == t.requests.size())
        FinishLocked(m_badChecksum ? LinkStatus::BadChecksum : LinkStatus::Ok, now);
    else
        m_phase = Phase::Idle;  // the next piece goes out after this batch
    if (!a.replyChecksumOk)
        DrainLocked(now, timeoutMs);
    return false;
}

void Connection::Feed(const uint8_t* bytes, uint32_t count)
{
    std::vector<Completion> done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int64_t now = SteadyMicros();
        m_counters.bytesReceived += count;
        if (m_phase == Phase::Draining) {
            m_quietUntilUs = now + m_quietUs;
            m_counters.bytesDropped += count;
        } else if (m_phase == Phase::Idle) {
            m_counters.bytesDropped += count;
        } else {
            const size_t taken = FeedReplyBytes(&m_port.assembler, bytes, count, [&] { return TakeReplyLocked(now); });
            m_counters.bytesDropped += count - taken;
            // The next request (or piece) goes out before the callbacks run:
            // the line is not kept idle for as long as they take.
            StartNextLocked(SteadyMicros());
        }
        done.swap(m_completed);
    }
    RunCompletions(done);
}

int64_t Connection::TickDueUs()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int64_t due = SteadyMicros() + LINK_IDLE_WAKE_US;
    if (m_phase == Phase::Waiting)
        due = m_deadlineUs;
    else if (m_phase == Phase::Draining)
        due = std::min(m_quietUntilUs, m_drainEndUs);
    else if (!m_queue.empty())
        due = std::min(due, m_queue.front().notBeforeUs);
    m_waitEndUs = due;
    return due;
}

void Connection::Tick()
{
    std::vector<Completion> done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int64_t now = SteadyMicros();
        if (m_phase == Phase::Waiting && now >= m_deadlineUs) {
            ++m_counters.timeouts;
            const uint32_t timeoutMs = m_queue.front().timeoutMs;
            FinishLocked(LinkStatus::Timeout, now);
            DrainLocked(now, timeoutMs);
        }
        if (m_phase == Phase::Draining && (now >= m_quietUntilUs || now >= m_drainEndUs)) {
            ResetReplyAssembler(&m_port.assembler);
            m_phase = Phase::Idle;
        }
        StartNextLocked(now);  // a transaction whose time has come
        done.swap(m_completed);
    }
    RunCompletions(done);
}

void Connection::RunCompletions(std::vector<Completion>& done)
{
    for (Completion& c : done) {
        if (c.done)
            c.done(c.result);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    StartNextLocked(SteadyMicros());
}

void Connection::LinkLost(int systemError)
{
    std::vector<Completion> done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lost.store(true, std::memory_order_release);
        NoteLinkLost(&m_port, systemError);
        const int64_t now = SteadyMicros();
        while (!m_queue.empty())
            FinishLocked(LinkStatus::Lost, now);
        done.swap(m_completed);
    }
    for (Completion& c : done) {
        if (c.done)
            c.done(c.result);
    }
    if (m_onLost)
        m_onLost(systemError);
}
