#include "link/connection.h"

#include <algorithm>

#include "protocol/reply_assembler.h"
#include "protocol/write_request.h"

namespace {

constexpr int SUSPECT_REPLIES = 64;

// Storage kept for reuse by the next transactions: a few of each, and none
// that a large read has grown.
constexpr size_t SPARES = 4;
constexpr size_t SPARE_REQUESTS_MAX = 16;
constexpr size_t SPARE_BYTES_MAX = 16 * LINK_MAX_PIECE;

// The quiet after a reply on a suspect line: what a duplicate's first piece
// may lag behind the reply's last, at least 2.5 ms, or 20 byte times.
int64_t QuietMicros(const LineSettings& s)
{
    if (s.baudRate == 0)
        return 2500;
    const int64_t twentyBytes = 20 * static_cast<int64_t>(BitsPerByte(s)) * 1000000 / s.baudRate;
    return std::max<int64_t>(2500, twentyBytes);
}

// Barrier sizes in the order they are tried: sizes that variables rarely
// have first, so that a reply from before the port was opened (whose size
// nobody here knows) is unlikely to match.
constexpr uint32_t BARRIER_PREFERRED[] = {3, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15};

// The smallest preferred size no larger than limit that is not taken.
template <class Taken>
uint32_t PickBarrierSize(uint32_t limit, Taken taken)
{
    for (uint32_t s : BARRIER_PREFERRED) {
        if (s <= limit && !taken(s))
            return s;
    }
    for (uint32_t s = 1; s <= limit && s <= LINK_MAX_PIECE; ++s) {
        if (!taken(s))
            return s;
    }
    return 0;
}

// The data bytes of a request that is not a read (a write's header and
// frame overhead aside), at least 1.
uint32_t WrittenBytes(const LinkRequest& r)
{
    const size_t overhead = WRITE_REQUEST_HEADER + FRAME_OVERHEAD;
    return r.frame.size() > overhead ? static_cast<uint32_t>(r.frame.size() - overhead) : 1;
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

namespace {

// Fills requests with the read-memory requests for size bytes at address,
// reusing the elements (and their frames' storage) it already holds.
void FillReadRequests(uint32_t address, uint32_t size, std::vector<LinkRequest>* requests)
{
    requests->resize((size + LINK_MAX_PIECE - 1) / LINK_MAX_PIECE);
    uint32_t done = 0;
    for (LinkRequest& r : *requests) {
        const uint32_t piece = std::min(LINK_MAX_PIECE, size - done);
        uint8_t request[READ_REQUEST_SIZE];
        BuildReadMemoryRequest(static_cast<uint16_t>(piece), address + done, request);
        r.frame.assign(request, request + READ_REQUEST_SIZE);
        r.replyCommand = REPLY_READ_MEMORY;
        r.replyPayloadLength = static_cast<int32_t>(piece) + 4;
        r.address = address + done;
        r.readSize = piece;
        done += piece;
    }
}

}  // namespace

std::vector<LinkRequest> ReadRequests(uint32_t address, uint32_t size)
{
    std::vector<LinkRequest> requests;
    FillReadRequests(address, size, &requests);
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
        m_phase = Phase::Idle;
        ResetReplyAssembler(&m_port.assembler);
        // A reply from before this open (another program's, or ours before
        // a reopen) may still be on its way; its size is unknown.
        m_needBarrier = true;
        m_lastAnswered = {};
        m_unansweredBarriers = 0;
        m_suspectReplies = 0;
        m_holdUntilUs = 0;
        m_quietUs = QuietMicros(settings);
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
    if (CheckRead(address, size) != nullptr || !IsOpen())
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A sampler reads the same shapes a thousand times a second: the
    // requests are built in storage that earlier reads gave back.
    std::vector<LinkRequest> requests;
    if (!m_spareRequests.empty()) {
        requests = std::move(m_spareRequests.back());
        m_spareRequests.pop_back();
    }
    FillReadRequests(address, size, &requests);
    QueueLocked(std::move(requests), timeoutMs, std::move(done), notBeforeUs);
    return 0;
}

int32_t Connection::Submit(std::vector<LinkRequest> requests, uint32_t timeoutMs, LinkCallback done,
                           int64_t notBeforeUs)
{
    if (requests.empty() || !IsOpen())
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    QueueLocked(std::move(requests), timeoutMs, std::move(done), notBeforeUs);
    return 0;
}

void Connection::QueueLocked(std::vector<LinkRequest> requests, uint32_t timeoutMs, LinkCallback done,
                             int64_t notBeforeUs)
{
    // A node that an earlier transaction gave back, reset when it did.
    if (!m_spareNodes.empty())
        m_queue.splice(m_queue.end(), m_spareNodes, m_spareNodes.begin());
    else
        m_queue.emplace_back();
    Transaction& t = m_queue.back();
    t.requests = std::move(requests);
    t.timeoutMs = timeoutMs;
    t.notBeforeUs = notBeforeUs;
    t.done = std::move(done);
    if (!m_spareBytes.empty()) {
        t.result.bytes = std::move(m_spareBytes.back());
        m_spareBytes.pop_back();
    }
    if (m_phase == Phase::Idle && m_queue.size() == 1) {
        StartNextLocked(SteadyMicros());
        // A wake-up per request would cost more than the request itself at
        // a thousand a second: the receive thread learns the deadline at its
        // next look at the clock, unless that comes too late.
        const int64_t due = m_phase != Phase::Idle ? m_deadlineUs : notBeforeUs;
        if (due < m_waitEndUs && !m_receiver.OnReceiveThread())
            m_receiver.Kick();
    }
}

void Connection::CancelQueued()
{
    std::vector<Completion> done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A barrier on the line stays with the transaction it goes before.
        const bool frontOnLine = !m_queue.empty() && (m_phase != Phase::Idle || m_queue.front().next > 0 ||
                                                      m_queue.front().awaitingVerdict);
        const int64_t now = SteadyMicros();
        const size_t keep = frontOnLine ? 1 : 0;
        for (auto it = std::next(m_queue.begin(), static_cast<long>(keep)); it != m_queue.end(); ++it) {
            Transaction& t = *it;
            t.result.status = LinkStatus::PortClosed;
            t.result.completedUs = now;
            t.result.bytes.clear();
            done.push_back({std::move(t.done), std::move(t.result)});
        }
        m_queue.erase(std::next(m_queue.begin(), static_cast<long>(keep)), m_queue.end());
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

void Connection::SetBarrierRange(uint32_t address, uint32_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_barrierHint = {address, CheckRead(address, size) == nullptr ? size : 0};
}

// The configured timeout plus the time a request of requestBytes and its
// reply take on the line at the open rate: at 1200 baud a 508-byte reply
// alone takes 4.4 s.
int64_t Connection::WaitUs(size_t requestBytes, int32_t replyPayloadLength, uint32_t timeoutMs) const
{
    int64_t us = static_cast<int64_t>(timeoutMs) * 1000;
    if (m_settings.baudRate > 0) {
        const int64_t bytes = static_cast<int64_t>(requestBytes) + replyPayloadLength + FRAME_OVERHEAD;
        us += bytes * BitsPerByte(m_settings) * 1000000 / m_settings.baudRate;
    }
    return us;
}

// About a barrier's round trip: a request and a reply of a few bytes.
int64_t Connection::BarrierLeadUs() const
{
    return 1000 + WaitUs(READ_REQUEST_SIZE, 4 + 16, 0);
}

void Connection::StartNextLocked(int64_t now)
{
    if (m_phase != Phase::Idle || m_queue.empty() || !IsOpen() || now < m_holdUntilUs)
        return;
    // A frame that began arriving before this request would go out belongs
    // to none of ours: whatever follows it may be a reply nobody waits for.
    if (m_port.assembler.state != RX_IDLE)
        m_needBarrier = true;
    Transaction& t = m_queue.front();
    if (m_needBarrier || t.awaitingVerdict) {
        // The barrier goes out ahead of a transaction's slot by about its
        // own round trip, so that the transaction can still go out at its
        // time; no earlier, or a transaction armed far ahead would keep the
        // line busy with barriers.
        if (t.next == 0 && !t.awaitingVerdict && t.notBeforeUs - BarrierLeadUs() > now)
            return;
        SendBarrierLocked(now);
        return;
    }
    if (t.next == 0 && t.notBeforeUs > now)
        return;  // Tick sends it at its time
    const LinkRequest& r = t.requests[t.next];
    if (t.next == 0) {
        t.result.sentUs = now;
        m_badChecksum = false;
    }
    ResetReplyAssembler(&m_port.assembler);
    m_phase = Phase::Waiting;
    t.wrongLengthSeen = false;
    m_deadlineUs = now + WaitUs(r.frame.size(), r.replyPayloadLength, t.timeoutMs);
    if (r.readSize > 0 && r.readSize <= LINK_MAX_PIECE)
        m_sizesInFlight.set(r.readSize);
    // A short write (a device going away) is left to the timeout or to the
    // lost notice that follows it.
    m_port.Write(r.frame.data(), static_cast<int32_t>(r.frame.size()));
}

// A barrier reads from a range known to read without side effects: the
// last read answered since the open, else the hint, else the range of the
// request it goes before. Its size is one whose reply cannot be confused
// with any reply still on its way, nor with the reply to that request.
void Connection::SendBarrierLocked(int64_t now)
{
    Transaction& t = m_queue.front();
    const LinkRequest& next = t.requests[t.next];
    auto taken = [&](uint32_t s) { return m_sizesInFlight.test(s) || s == next.readSize; };
    const Range candidates[] = {
        m_lastAnswered,
        m_barrierHint,
        {next.address, next.readSize > 0 ? next.readSize : WrittenBytes(next)},
        {next.address, LINK_MAX_PIECE},  // any size at all, when every smaller one is taken
    };
    m_barrier = {};
    for (const Range& c : candidates) {
        if (c.size == 0)
            continue;
        const uint32_t size = PickBarrierSize(std::min(c.size, LINK_MAX_PIECE), taken);
        if (size != 0 && CheckRead(c.address, size) == nullptr) {
            m_barrier = {c.address, size};
            break;
        }
    }
    if (m_barrier.size == 0)
        m_barrier = {next.address, 1};  // every size is in flight: cannot happen with 508 of them
    uint8_t request[READ_REQUEST_SIZE];
    BuildReadMemoryRequest(static_cast<uint16_t>(m_barrier.size), m_barrier.address, request);
    ResetReplyAssembler(&m_port.assembler);
    m_phase = Phase::Barrier;
    m_deadlineUs = now + WaitUs(READ_REQUEST_SIZE, static_cast<int32_t>(m_barrier.size) + 4, t.timeoutMs);
    m_sizesInFlight.set(m_barrier.size);
    ++m_counters.barriers;
    m_port.Write(request, READ_REQUEST_SIZE);
}

// How a transaction held for its barrier ends: by the late answer if one
// came, else as a timeout.
LinkStatus Connection::HeldVerdict(const Transaction& t)
{
    if (t.lateAnswer)
        return t.lateChecksumOk ? LinkStatus::Ok : LinkStatus::BadChecksum;
    return t.wrongLengthSeen ? LinkStatus::BadFrame : LinkStatus::Timeout;
}

void Connection::FinishLocked(LinkStatus status, int64_t now)
{
    Transaction& t = m_queue.front();
    t.result.status = status;
    t.result.completedUs = now;
    if (status != LinkStatus::Ok && status != LinkStatus::BadChecksum)
        t.result.bytes.clear();
    m_completed.push_back({std::move(t.done), std::move(t.result)});
    if (m_spareRequests.size() < SPARES && t.requests.capacity() <= SPARE_REQUESTS_MAX)
        m_spareRequests.push_back(std::move(t.requests));
    if (m_spareNodes.size() < SPARES) {
        t = Transaction{};
        m_spareNodes.splice(m_spareNodes.end(), m_queue, m_queue.begin());
    } else {
        m_queue.pop_front();
    }
}

// Feeds bytes that no request waits for through the assembler. A frame that
// completes while nothing is on the line means a reply that belongs to no
// one, and more may follow: the next request needs a barrier. Frames that
// complete behind a reply in the same batch are gone before anything new is
// sent, and need none. Either way, a frame still arriving at the end of the
// batch would complete after the next request went out: that needs a
// barrier too (StartNextLocked sees it in the assembler's state).
void Connection::ScanUnaskedLocked(const uint8_t* bytes, size_t count, bool behindReply)
{
    m_counters.bytesDropped += count;
    FeedReplyBytes(&m_port.assembler, bytes, count, [&] {
        ++m_counters.strayFrames;
        m_suspectReplies = SUSPECT_REPLIES;
        if (!behindReply)
            m_needBarrier = true;
    });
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
    if (length != r.replyPayloadLength) {
        // Another read's reply, or a mangled one: never this read's value.
        ++m_counters.badFrames;
        t.wrongLengthSeen = true;
        return true;
    }
    if (length > 4)
        t.result.bytes.insert(t.result.bytes.end(), a.replyPayload + 4, a.replyPayload + length);
    if (!a.replyChecksumOk) {
        ++m_counters.badChecksums;
        m_badChecksum = true;
        // A damaged line may have damaged more than this frame.
        m_needBarrier = true;
    } else {
        ++m_counters.replies;
    }
    if (r.readSize > 0)
        m_lastAnswered = {r.address, r.readSize};
    ++t.next;
    if (t.next == t.requests.size())
        FinishLocked(m_badChecksum ? LinkStatus::BadChecksum : LinkStatus::Ok, now);
    m_phase = Phase::Idle;  // the next piece or transaction goes out after this batch
    HoldIfSuspectLocked(now);
    ResetReplyAssembler(&m_port.assembler);
    return false;
}

// A frame completed while a barrier is on the line.
bool Connection::TakeBarrierLocked(int64_t now)
{
    const ReplyAssembler& a = m_port.assembler;
    const int32_t length = a.replyLength;
    const uint16_t command = length >= 2 ? static_cast<uint16_t>(a.replyPayload[0] | a.replyPayload[1] << 8) : 0;
    Transaction& t = m_queue.front();
    if (command == REPLY_READ_MEMORY && length == static_cast<int32_t>(m_barrier.size) + 4) {
        // Replies come in order: everything sent before the barrier has been
        // answered or never will be.
        m_needBarrier = false;
        m_sizesInFlight.reset();
        m_lastAnswered = m_barrier;
        m_unansweredBarriers = 0;
        t.barriersTried = 0;
        m_phase = Phase::Idle;
        HoldIfSuspectLocked(now);
        if (t.awaitingVerdict)
            FinishLocked(HeldVerdict(t), now);
        ResetReplyAssembler(&m_port.assembler);
        return false;
    }
    const LinkRequest& r = t.requests[t.next];
    if (t.awaitingVerdict && !t.lateAnswer && length >= 2 && command == r.replyCommand &&
        length == r.replyPayloadLength) {
        // The held write's own answer, late but before the barrier's: only
        // that write can have sent it. It completes with the barrier.
        ++m_counters.lateVerdicts;
        if (length > 4)
            t.result.bytes.assign(a.replyPayload + 4, a.replyPayload + length);
        t.lateAnswer = true;
        t.lateChecksumOk = a.replyChecksumOk;
        t.lateChecksumOk ? ++m_counters.replies : ++m_counters.badChecksums;
        return true;  // the barrier is still on the line
    }
    // A read reply of a length that nothing in flight asked for: a target
    // that answers with the wrong length, which the mark should say if the
    // barrier never gets its own answer.
    if (command == REPLY_READ_MEMORY && (length < 4 || length - 4 > static_cast<int32_t>(LINK_MAX_PIECE) ||
                                         !m_sizesInFlight.test(static_cast<size_t>(length - 4)))) {
        ++m_counters.badFrames;
        t.wrongLengthSeen = true;
    } else {
        ++m_counters.strayFrames;
    }
    return true;
}

void Connection::HoldIfSuspectLocked(int64_t now)
{
    if (m_suspectReplies == 0)
        return;
    --m_suspectReplies;
    m_holdUntilUs = now + m_quietUs;
}

void Connection::Feed(const uint8_t* bytes, uint32_t count)
{
    std::vector<Completion>& done = m_delivering;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int64_t now = SteadyMicros();
        m_counters.bytesReceived += count;
        if (m_phase == Phase::Idle) {
            // A frame that completes in the quiet after a reply is gone
            // before anything new is sent, as one behind it in its batch.
            ScanUnaskedLocked(bytes, count, now < m_holdUntilUs);
        } else {
            const bool barrier = m_phase == Phase::Barrier;
            const size_t taken = FeedReplyBytes(&m_port.assembler, bytes, count, [&] {
                return barrier ? TakeBarrierLocked(now) : TakeReplyLocked(now);
            });
            if (barrier)
                m_counters.bytesDropped += taken;
            // Bytes behind a completed reply in the same batch answer
            // nothing that is on the line.
            if (taken < count)
                ScanUnaskedLocked(bytes + taken, count - taken, true);
            // The next request (or piece) goes out before the callbacks run:
            // the line is not kept idle for as long as they take.
            StartNextLocked(SteadyMicros());
        }
        if (m_completed.empty())
            return;
        done.swap(m_completed);
    }
    RunCompletions(done);
}

// Only with m_mutex held: when the receive thread should look again.
int64_t Connection::DueLocked()
{
    int64_t due = SteadyMicros() + LINK_IDLE_WAKE_US;
    if (m_phase != Phase::Idle)
        due = m_deadlineUs;
    else if (!m_queue.empty())
        due = std::min(due, std::max(m_holdUntilUs, m_queue.front().notBeforeUs - (m_needBarrier ? BarrierLeadUs() : 0)));
    m_waitEndUs = due;
    return due;
}

int64_t Connection::Tick()
{
    std::vector<Completion>& done = m_delivering;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int64_t now = SteadyMicros();
        if (m_phase != Phase::Idle && now >= m_deadlineUs) {
            Transaction& t = m_queue.front();
            const bool wasBarrier = m_phase == Phase::Barrier;
            m_needBarrier = true;
            m_phase = Phase::Idle;
            ResetReplyAssembler(&m_port.assembler);
            if (!wasBarrier) {
                ++m_counters.timeouts;
                if (t.requests[t.next].readSize == 0) {
                    // A write may have happened: its answer may still come,
                    // and the barrier will show whether it did.
                    t.awaitingVerdict = true;
                } else {
                    FinishLocked(t.wrongLengthSeen ? LinkStatus::BadFrame : LinkStatus::Timeout, now);
                }
            } else {
                ++m_counters.barrierTimeouts;
                ++m_unansweredBarriers;
                ++t.barriersTried;
                // After a first transaction has given up, the line is known
                // to be silent: later ones try one barrier each.
                if (t.barriersTried >= BARRIER_ATTEMPTS || m_unansweredBarriers > BARRIER_ATTEMPTS) {
                    t.result.unsent = !t.awaitingVerdict && t.next == 0;
                    if (t.result.unsent)
                        t.result.sentUs = 0;
                    FinishLocked(HeldVerdict(t), now);
                }
            }
        }
        StartNextLocked(now);  // a barrier, or a transaction whose time has come
        if (m_completed.empty())
            return DueLocked();  // the usual case: one lock for the whole look
        done.swap(m_completed);
    }
    return RunCompletions(done);
}

// Runs completions without the lock, gives their storage back for reuse,
// starts the next request, and returns when the receive thread should look
// again.
int64_t Connection::RunCompletions(std::vector<Completion>& done)
{
    for (Completion& c : done) {
        if (c.done)
            c.done(c.result);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Completion& c : done) {
        std::vector<uint8_t>& bytes = c.result.bytes;
        if (m_spareBytes.size() < SPARES && bytes.capacity() > 0 && bytes.capacity() <= SPARE_BYTES_MAX) {
            bytes.clear();
            m_spareBytes.push_back(std::move(bytes));
        }
    }
    done.clear();
    StartNextLocked(SteadyMicros());
    return DueLocked();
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
        m_phase = Phase::Idle;
        done.swap(m_completed);
    }
    for (Completion& c : done) {
        if (c.done)
            c.done(c.result);
    }
    if (m_onLost)
        m_onLost(systemError);
}
