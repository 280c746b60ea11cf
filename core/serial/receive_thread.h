// The receive thread of an open port and its hand-off to the consumer.
//
// The thread waits in poll() for bytes (or for Stop), reads at most
// RX_READ_MAX of them into m_rxBuffer and parks them there: a one-slot
// mailbox. It then tells the consumer, which must make Deliver() run on its
// own thread, and waits until the slot is free before it reads again. Deliver
// moves the parked batch to m_stageBuffer, frees the slot and feeds the batch
// through ReceiveHandOff::Feed. So every byte is fed exactly once, in arrival
// order, in batches of 1..RX_READ_MAX bytes, on the consumer's thread, and
// the receive thread never touches the assembler.
//
// Stop() may be called on the consumer's thread at any time, also while the
// thread is parked waiting for a Deliver that the consumer has not run yet:
// Stop wakes and joins the thread, then feeds what it had read, so closing
// neither deadlocks nor loses bytes. Bytes still in the driver stay there.
//
// A consumer on an event loop makes BatchParked post a call of Deliver to
// that loop and never waits for it. A queued Deliver that runs after Stop, or
// during the next connection, is harmless: it feeds whatever is parked at
// that moment, or nothing. Each Deliver feeds at most one batch, so the
// consumer's loop gets a turn between batches. Deliver is not re-entrant: a
// Deliver nested inside Feed or LinkLost returns at once, and the outer one
// asks for it again (BatchParked) when it returns.
//
// A direct consumer calls Deliver() straight from BatchParked(); Feed then
// runs on the receive thread, which becomes its consumer thread. The link's
// Connection (link/connection.h) is one: it also needs the thread to wake at
// its reply deadlines, which Tick and Kick provide.
//
// The thread asks Tick once per wake-up, and reads once per wake-up: a reply
// that comes as one batch costs one wait and one read.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct ComPort;

// The steady clock (CLOCK_MONOTONIC) in microseconds.
int64_t SteadyMicros();

constexpr uint32_t RX_BUFFER_SIZE = 1040;
constexpr uint32_t RX_READ_MAX = 1024;  // one read asks for at most this many bytes

class ReceiveHandOff {
public:
    // Receive thread: a batch is parked. Arrange for ReceiveThread::Deliver()
    // to run on the consumer's thread; do not block waiting for it.
    virtual void BatchParked() = 0;
    // Consumer's thread, inside Deliver() or Stop(): the next 1..RX_READ_MAX
    // bytes, in arrival order. The bytes stay valid until Feed returns.
    virtual void Feed(const uint8_t* bytes, uint32_t count) = 0;
    // Consumer's thread, inside Deliver(): the device went away (read error
    // or hang-up) after every byte read before it was fed. systemError is
    // the errno seen, 0 for a plain hang-up. At most once per Start; the
    // thread is ending by itself, and Stop() then only joins it. A Stop that
    // comes first drops this notice (the user closed the port anyway).
    virtual void LinkLost(int systemError) = 0;
    // Receive thread, before the first wait and after every wake-up (bytes
    // fed, a Kick, or the time it returned last reached): does whatever is
    // due, looking at the clock itself, and returns the steady-clock time in
    // microseconds (SteadyMicros) by which the thread should wake and call it
    // again, or -1 for no limit. The default has none.
    virtual int64_t Tick() { return -1; }

protected:
    ~ReceiveHandOff() = default;
};

class ReceiveThread {
public:
    ReceiveThread() = default;
    ReceiveThread(const ReceiveThread&) = delete;
    ReceiveThread& operator=(const ReceiveThread&) = delete;
    // Stops and joins a running thread, dropping a parked batch: call Stop()
    // first if its bytes matter.
    ~ReceiveThread();

    // Starts the thread on an open port (port->isOpen, handle and readWake
    // valid). A thread of an earlier connection is stopped first (as Stop),
    // so at most one exists. Returns 0, or -1 when the port is not open, the
    // thread cannot be created (nothing is then received), or the caller is
    // the receive thread itself.
    int32_t Start(ComPort* port, ReceiveHandOff* handOff);

    // Consumer's thread: feeds the parked batch, or else a pending link-lost
    // notice. Cheap and harmless when nothing is parked.
    void Deliver();

    // Consumer's thread: ends the thread and joins it, then feeds the batch
    // it had parked. Returns with no thread left; a no-op when none runs.
    // Called on the receive thread itself (a direct consumer, from Feed) it
    // only asks the loop to end; the next Start, Stop or destruction joins.
    void Stop();

    // Any thread: makes the thread wake and call Tick.
    // A no-op while no thread runs.
    void Kick();

    // Whether the caller is the receive thread itself.
    bool OnReceiveThread() const;

    // Whether a started thread is still inside its loop. False once it has
    // ended by itself after a lost device, before Stop joins it.
    bool Running() const { return m_running.load(std::memory_order_acquire); }

    // The buffers and counts of one connection, cleared by every Start.
    // m_rxBuffer/m_rxCount belong to the receive thread until a batch is
    // parked and to Deliver while it is; m_stageBuffer/m_stageCount only to
    // the consumer's thread (m_stageCount is 0 outside Feed).
    uint8_t m_rxBuffer[RX_BUFFER_SIZE] = {};
    uint8_t m_stageBuffer[RX_BUFFER_SIZE] = {};
    uint32_t m_rxCount = 0;
    uint32_t m_stageCount = 0;

private:
    static void* ThreadMain(void* self);
    void Join();  // asks a started thread to end and joins it (detaches it on itself)
    void Loop();
    bool ParkAndWait(uint32_t count);  // false once Stop has been asked for
    void NoteLost(int systemError);

    ReceiveHandOff* m_handOff = nullptr;
    int m_fd = -1;    // the port's handle and readWake, as they were at Start
    int m_wake = -1;
    std::atomic<int> m_kick{-1};  // eventfd of Kick: made by the first Start, closed by destruction
    pthread_t m_thread{};
    bool m_joinable = false;     // owner's thread only
    bool m_delivering = false;   // consumer's thread only
    bool m_deliverDeferred = false;  // consumer's thread only: a nested Deliver was put off
    std::atomic<bool> m_running{false};

    std::mutex m_mutex;  // guards the fields below and the hand-over of m_rxBuffer
    std::condition_variable m_slotFree;
    bool m_parked = false;
    bool m_stopRequested = false;
    bool m_lostPending = false;
    int m_lostError = 0;
};
