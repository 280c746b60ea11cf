// The one connection to the target: the port, its receive thread and the
// reply assembler, and a queue of transactions of which at most one is on
// the line at a time.
//
// A transaction is one or more request frames sent one after the other, each
// answered by one reply frame. A reply is taken only when it is the answer
// to the request on the line: its command word and declared length must be
// the request's (the assembler checks the terminator), and its checksum is
// checked (the one's complement of the 8-bit sum of the length, reserved and
// payload bytes). Any other frame is counted and skipped, and the request
// keeps waiting until its timeout.
//
// Pairing. Targets answer in request order, so a reply is misattributed only
// when an older reply of the same length is still on its way. Such a reply
// can exist only after a timeout, after a frame that nobody asked for, or
// from before the port was opened. In each of those cases the next request
// is preceded by a barrier: a read of a size that no reply still on its way
// can have, and that the request behind it does not ask for. Every byte is
// dropped until the barrier's reply comes; from then on, nothing older can
// arrive. An unanswered barrier is repeated with another size; after
// BARRIER_ATTEMPTS unanswered barriers the waiting transaction completes as
// a timeout without being sent. A write that timed out is held until its
// barrier is answered, so a late answer still gives its verdict.
// The remaining limit: a duplicate reply that starts only after the next
// request went out cannot be told from that request's own reply.
//
// Threads. Open, Close and Reopen run on the owner's thread and never inside
// a callback. Submit and SubmitRead may be called from any thread, callbacks
// included. Callbacks run on the connection's own thread (its receive
// thread), one at a time and in completion order; a callback must not block
// (a GUI posts the result to its own thread with a queued call). The one
// exception is Close: transactions still queued or on the line complete with
// LinkStatus::PortClosed on the thread that calls Close, before it returns.
// A transaction already queued behind one that completes goes on the line
// before that one's callback runs.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <list>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "serial/com_port.h"
#include "serial/port_settings.h"
#include "serial/receive_thread.h"

constexpr uint32_t LINK_DEFAULT_TIMEOUT_MS = 1000;
// The largest read a caller may ask for: at 115200 baud it takes about two
// minutes; a symbol of size 0xFFFFFFFF would take days.
constexpr uint32_t LINK_MAX_READ_SIZE = 1u << 20;
// The receive thread looks at the clock at least this often while the line
// is idle, so a request put on the line from another thread needs no wake-up
// unless its timeout is shorter.
constexpr int64_t LINK_IDLE_WAKE_US = 10000;
// A read-memory reply frame carries at most this many data bytes; larger
// reads go out as several requests.
constexpr uint32_t LINK_MAX_PIECE = MAX_READ_REPLY_DATA;
// A request frame's bytes on the line beside the data it asks for: the
// request (18 bytes) plus the reply's frame, command word and size (14).
constexpr uint32_t LINK_READ_OVERHEAD_BYTES = READ_REQUEST_SIZE + FRAME_OVERHEAD + 4;
// Unanswered barriers in a row after which the waiting transaction gives up.
constexpr int BARRIER_ATTEMPTS = 3;

enum class LinkStatus {
    Ok,           // every reply came in time and checked out
    Timeout,      // a reply did not complete within the timeout
    BadChecksum,  // every reply came, one or more with a wrong checksum; bytes are given
    BadFrame,     // no reply in time, but a frame with the reply's command word and another length came
    PortClosed,   // Close came first, or nothing was sent because no port is open
    Lost,         // the device went away
};

// A short English phrase for the status ("no reply", "bad checksum", ...).
const char* LinkStatusText(LinkStatus status);

struct LinkResult {
    LinkStatus status = LinkStatus::Ok;
    // The replies' data bytes, joined in request order: all of them for Ok
    // and BadChecksum, none otherwise.
    std::vector<uint8_t> bytes;
    // Steady clock (SteadyMicros): when the first request went on the line
    // (0 if none did), and when the last reply completed or the failure was
    // seen.
    int64_t sentUs = 0;
    int64_t completedUs = 0;
    // Timeout without sending anything: the line did not answer the
    // barriers that had to go first.
    bool unsent = false;
};

using LinkCallback = std::function<void(const LinkResult& result)>;

// One request frame and what its reply must look like.
struct LinkRequest {
    std::vector<uint8_t> frame;         // sent as one write
    uint16_t replyCommand = REPLY_READ_MEMORY;
    int32_t replyPayloadLength = 0;     // the reply's declared length; the data start at payload byte 4
    uint32_t address = 0;               // the first byte the request reads or writes
    uint32_t readSize = 0;              // a read-memory request's size; 0 for any other request
};

// Read-memory requests for size bytes at address, at most LINK_MAX_PIECE a
// request. Requires CheckRead(address, size) == nullptr.
std::vector<LinkRequest> ReadRequests(uint32_t address, uint32_t size);

// Why a read of size bytes at address cannot be made, as a sentence for the
// user, or nullptr when it can: a size of 0, above LINK_MAX_READ_SIZE, or a
// range running past the top of the 32-bit address space.
const char* CheckRead(uint32_t address, uint32_t size);

// What the connection has seen since it was made.
struct LinkCounters {
    uint64_t bytesReceived = 0;
    uint64_t bytesDropped = 0;   // while no request was on the line, after a reply, before a barrier's reply
    uint64_t replies = 0;        // replies that checked out
    uint64_t timeouts = 0;       // requests that got no reply in time
    uint64_t badChecksums = 0;
    uint64_t badFrames = 0;      // frames with the awaited command word and another length, skipped
    uint64_t strayFrames = 0;    // other complete frames that answered nothing on the line, skipped
    uint64_t barriers = 0;       // barriers sent
    uint64_t barrierTimeouts = 0;
    uint64_t lateVerdicts = 0;   // writes answered after their timeout, before their barrier
};

class Connection final : private ReceiveHandOff {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Closes the port as Close does.
    ~Connection();

    // Opens path (a device path; a symlink such as /dev/serial/by-id/... is
    // followed at every open) with settings and starts the receive thread. A
    // port still open is closed first. Returns 0, or -1 with Port() holding
    // the error code and the system's reason.
    int32_t Open(const char* path, const LineSettings& settings);

    // Stops the receive thread, closes the port and completes whatever is
    // queued with PortClosed. Returns ComPort::Close's result.
    int32_t Close();

    // Closes and opens the path of the last Open again with its settings:
    // after a lost device, when the same path has come back. Returns as Open.
    int32_t Reopen();

    // A range that reads without side effects on the target (the start of
    // the ELF's lowest loadable segment), for barriers sent before any read
    // has been answered. Without one, a barrier reads at the address of the
    // request it goes before. Kept across opens; size 0 clears it.
    void SetBarrierRange(uint32_t address, uint32_t size);

    // Open and not lost: requests can be sent.
    bool IsOpen() const { return m_open.load(std::memory_order_acquire) && !m_lost.load(std::memory_order_acquire); }
    // The device went away since the last Open; Close or Reopen clears it.
    bool IsLost() const { return m_lost.load(std::memory_order_acquire); }

    // The port record for messages (CommErrorText, systemError, portName).
    // Owner's thread; after a lost notice it holds the loss.
    const ComPort& Port() const { return m_port; }
    const std::string& Path() const { return m_path; }
    const LineSettings& Settings() const { return m_settings; }
    // Whether the receive thread is running (false once a lost device has
    // ended it).
    bool ReceiveRunning() const { return m_receiver.Running(); }

    // Called on the connection's thread when the device goes away, after
    // every transaction has completed with Lost; systemError is the errno
    // seen (0 for a plain hang-up). Must not block, close or reopen: post
    // that to the owner's thread. Set before Open.
    void SetLostHandler(std::function<void(int systemError)> handler) { m_onLost = std::move(handler); }

    // Queues a read of size bytes at address; done gets the joined bytes.
    // Each request gets timeoutMs for its reply. Returns 0, or -1 without
    // sending anything or calling done when CheckRead refuses the read or no
    // port is open.
    // With notBeforeUs (steady clock, SteadyMicros) the read is not sent
    // before that time: a sampler's cycle armed ahead of its slot goes out
    // from the connection's thread at the slot, with no other thread waking.
    int32_t SubmitRead(uint32_t address, uint32_t size, uint32_t timeoutMs, LinkCallback done,
                       int64_t notBeforeUs = 0);

    // Queues a transaction of one or more requests. Returns as SubmitRead;
    // an empty list is refused.
    int32_t Submit(std::vector<LinkRequest> requests, uint32_t timeoutMs, LinkCallback done, int64_t notBeforeUs = 0);

    // Completes every transaction not yet on the line with PortClosed, on
    // the calling thread; the one on the line goes on.
    void CancelQueued();

    LinkCounters Counters() const;
    // Transactions queued or on the line.
    size_t Pending() const;

private:
    struct Transaction {
        std::vector<LinkRequest> requests;
        size_t next = 0;  // the request on the line, or the next one to send
        uint32_t timeoutMs = LINK_DEFAULT_TIMEOUT_MS;
        int64_t notBeforeUs = 0;
        LinkCallback done;
        LinkResult result;
        bool wrongLengthSeen = false;  // the request on the line skipped a reply of another length
        bool awaitingVerdict = false;  // a write past its timeout, held until its barrier is answered
        int barriersTried = 0;         // unanswered barriers sent ahead of it
        bool lateAnswer = false;       // awaitingVerdict: its answer came before the barrier's
        bool lateChecksumOk = false;
    };
    struct Completion {
        LinkCallback done;
        LinkResult result;
    };
    // Idle: nothing on the line. Waiting: the front transaction's request.
    // Barrier: a barrier ahead of the front transaction.
    enum class Phase { Idle, Waiting, Barrier };
    struct Range {
        uint32_t address = 0;
        uint32_t size = 0;  // 0: none
    };

    // ReceiveHandOff, all on the receive thread.
    void BatchParked() override { m_receiver.Deliver(); }
    void Feed(const uint8_t* bytes, uint32_t count) override;
    void LinkLost(int systemError) override;
    int64_t Tick() override;

    // With m_mutex held.
    void QueueLocked(std::vector<LinkRequest> requests, uint32_t timeoutMs, LinkCallback done, int64_t notBeforeUs);
    int64_t DueLocked();
    void StartNextLocked(int64_t now);
    void SendBarrierLocked(int64_t now);
    bool TakeReplyLocked(int64_t now);    // false ends the batch
    bool TakeBarrierLocked(int64_t now);  // false ends the batch
    void ScanUnaskedLocked(const uint8_t* bytes, size_t count, bool behindReply);
    void TimeOutLocked(int64_t now);
    void FinishLocked(LinkStatus status, int64_t now);
    static LinkStatus HeldVerdict(const Transaction& t);
    int64_t WaitUs(size_t requestBytes, int32_t replyPayloadLength, uint32_t timeoutMs) const;
    int64_t BarrierLeadUs() const;
    void HoldIfSuspectLocked(int64_t now);
    // Runs completions (without the lock), then starts the next request;
    // returns DueLocked's answer.
    int64_t RunCompletions(std::vector<Completion>& done);

    ComPort m_port;
    // Completions being run by Feed and Tick: the receive thread's alone,
    // kept so that its storage is reused from reply to reply.
    std::vector<Completion> m_delivering;
    ReceiveThread m_receiver;  // after m_port: stopped before the port goes
    std::string m_path;
    LineSettings m_settings;
    std::function<void(int)> m_onLost;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_lost{false};

    mutable std::mutex m_mutex;  // guards everything below and the assembler
    // Front is on the line while Waiting. A list, so that finished nodes go
    // to m_spareNodes and come back without an allocation.
    std::list<Transaction> m_queue;
    std::list<Transaction> m_spareNodes;
    std::vector<Completion> m_completed;  // finished, callbacks not yet run
    // Storage that finished transactions gave back, taken by the next ones
    // so that a steady stream of reads allocates nothing.
    std::vector<std::vector<LinkRequest>> m_spareRequests;
    std::vector<std::vector<uint8_t>> m_spareBytes;
    Phase m_phase = Phase::Idle;
    int64_t m_deadlineUs = 0;     // Waiting, Barrier: the reply's timeout
    int64_t m_waitEndUs = 0;      // when the receive thread's current wait ends
    bool m_badChecksum = false;   // the transaction on the line had one
    // Pairing state: whether the next request needs a barrier first, the
    // read sizes whose replies may still come (every read sent since the
    // last barrier answered), the barrier on the line, and the ranges a
    // barrier may read.
    bool m_needBarrier = true;
    std::bitset<LINK_MAX_PIECE + 1> m_sizesInFlight;
    Range m_barrier;
    Range m_lastAnswered;
    Range m_barrierHint;
    int m_unansweredBarriers = 0;  // in a row
    // A line that has sent frames nobody asked for (duplicates, most
    // likely): for the next SUSPECT_REPLIES replies, each is followed by a
    // short quiet before the next request, so that a duplicate on its way
    // shows up as a frame in progress instead of as the next reply.
    int m_suspectReplies = 0;
    int64_t m_holdUntilUs = 0;
    int64_t m_quietUs = 2500;
    LinkCounters m_counters;
};
