// Periodic sampling of watch items over a Connection.
//
// Each item has its own rate. Item i is due at t0 + k * period_i (absolute
// times, so the schedule never drifts; a time already past is skipped, not
// made up). A cycle reads every item due at its start: the reads are planned
// by PlanReads and go out one after the other; when the last one completes
// and the next item is already due, the next cycle starts at once on the
// connection's thread. So when the line cannot keep up, every item due gets
// a read in every cycle, which shares the line fairly: each item gets its own
// rate or the cycle rate, whichever is lower. The achieved rate of each item
// is counted.
//
// Each sample carries the time its reply completed (steady clock,
// microseconds from the first Start) and its raw bytes. Samples go to a bounded ring
// buffer per item and to the sinks. A timeout drops that read's samples and
// is counted; after NOT_ANSWERING_AFTER timeouts in a row the state becomes
// TargetNotAnswering and cycles start only every NOT_ANSWERING_RETRY_MS until
// a reply comes. A lost device stops the sampling with the system's reason;
// with reconnect set, the sampler tries to reopen the same path every
// RECONNECT_RETRY_MS (sleeping between tries) and goes on when it opens.
//
// The watch is live: items are added, removed, moved, changed in rate and
// given a new address while it samples, and sinks attach and detach, all
// without a restart. An edit touches only its own item: the cycle in flight
// goes on, and the other items keep their slots. A cycle's samples of an
// item removed or moved to another address meanwhile are dropped.
//
// One time base: t0 is the first Start; Stop and Start again continue it,
// so every sample time, before or after a restart, counts from the same
// moment and never lies after its reply's completion. Stop lets the cycle on
// the line complete; a cycle it cancels before its first read is dropped
// whole, so no sink ever sees half a cycle.
//
// Threads: Start, Stop, the edits and the accessors run on the owner's
// thread. Sinks run on the sampler's own thread, in batches at most 20 ms
// apart, one cycle at a time, in order; a sink may take its time (a file
// write) without holding up the line. Cycles themselves are armed ahead of
// their slot and sent by the connection's thread at the slot.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/connection.h"
#include "link/read_plan.h"

constexpr int NOT_ANSWERING_AFTER = 3;
constexpr uint32_t NOT_ANSWERING_RETRY_MS = 1000;
constexpr uint32_t RECONNECT_RETRY_MS = 250;
constexpr size_t DEFAULT_RING_SAMPLES = 4096;

struct WatchItem {
    std::string name;       // as the user typed it
    uint32_t address = 0;
    uint32_t size = 0;      // 1 .. LINK_MAX_READ_SIZE
    double rateHz = 10;     // > 0
    int typeId = -1;        // the debug information's type, -1 when unknown
    uint64_t id = 0;        // stays with the item through edits; 0: the sampler numbers it
};

// An item's id: its own, or its place in the list counted from 1 (the
// numbering a sampler gives the items it was made with).
inline uint64_t WatchItemId(const WatchItem& item, size_t index) { return item.id != 0 ? item.id : index + 1; }

// BadChecksums: the last NOT_ANSWERING_AFTER replies or more all failed their
// checksum and were dropped (without acceptBadChecksum): the target answers,
// but nothing it says can be trusted.
enum class SamplerState { Idle, Sampling, TargetNotAnswering, Lost, Stopped, BadChecksums };
const char* SamplerStateText(SamplerState state);

struct Sample {
    int64_t timeUs = 0;  // reply completion, from the first Start
    std::vector<uint8_t> bytes;
};

// One cycle's outcome for the items it read.
struct SampleCycle {
    int64_t timeUs = 0;  // completion of the cycle's first good reply, from the first Start
    struct Cell {
        size_t item = 0;   // the item's place in Items() when the cycle was handed on
        uint64_t id = 0;   // the item's id
        bool ok = false;
        uint32_t address = 0;  // where it was read: a sink still holding an older
                               // address for the item knows it from this
        Sample sample;
    };
    std::vector<Cell> cells;  // one per item read in this cycle, in item order
};

// The first slot of the grid t0 + k * periodUs that lies after now.
int64_t NextSlotUs(int64_t t0, int64_t periodUs, int64_t now);

class SampleSink {
public:
    virtual ~SampleSink() = default;
    // A cycle with at least one good sample.
    virtual void OnCycle(const SampleCycle& cycle) = 0;
    // The state changed; reason is the system's words for a lost device.
    virtual void OnState(SamplerState, const std::string& /*reason*/) {}
    // After each batch of cycles (at most every 20 ms while sampling): the
    // moment to flush.
    virtual void OnBatchEnd() {}
};

struct ItemStats {
    uint64_t samples = 0;
    uint64_t timeouts = 0;
    uint64_t badChecksums = 0;  // dropped, or kept with acceptBadChecksum
    uint64_t badFrames = 0;
    double achievedHz = 0;      // samples per second between the first and the last sample
};

struct SamplerOptions {
    uint32_t timeoutMs = LINK_DEFAULT_TIMEOUT_MS;
    bool acceptBadChecksum = false;  // keep replies whose only fault is the checksum
    bool reconnect = false;
    size_t ringSamples = DEFAULT_RING_SAMPLES;
};

class Sampler {
public:
    Sampler(Connection& link, std::vector<WatchItem> items, SamplerOptions options = {});
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    // Sinks attach at any time, running or not, and get the cycles that
    // complete from then on. DetachSink returns once the sink is out of
    // every call: it may go then. Neither may be called from a sink.
    void AddSink(SampleSink* sink) { AttachSink(sink); }
    void AttachSink(SampleSink* sink);
    void DetachSink(SampleSink* sink);

    // Starts the watch; t0 is now at the first Start, and kept by the later
    // ones. Returns 0, or -1 when there are no items, an item is refused by
    // CheckRead or has no positive rate, it runs already, or the thread
    // cannot start.
    int32_t Start();
    // Ends the watch: the cycle on the line completes, every sample received
    // reaches the sinks, and the thread ends. Then the state is Stopped.
    void Stop();
    bool Running() const { return m_thread.joinable(); }

    // Edits, running or not. AddItem returns the item's id, or 0 when
    // CheckRead refuses it or its rate is not positive; its first sample
    // comes within a period, and within a second at the latest. The others
    // return 0, or -1 for an unknown id or a refused value.
    uint64_t AddItem(WatchItem item);
    int32_t RemoveItem(uint64_t id);
    // Moves the item to stand at index (clamped to the list).
    int32_t MoveItem(uint64_t id, size_t index);
    int32_t SetRate(uint64_t id, double rateHz);
    // A new address and size (a rebuilt ELF): reads in flight for the old
    // one are dropped, the ring and the statistics start again.
    int32_t Retarget(uint64_t id, uint32_t address, uint32_t size);
    // Every item's ring and statistics start again.
    void ResetStats();
    // The item's place in Items(), or -1.
    int IndexOf(uint64_t id) const;

    SamplerState State() const;
    std::string StateReason() const;
    // Ended by itself: a lost device without reconnect.
    bool Finished() const;
    std::vector<WatchItem> Items() const;
    ItemStats Stats(size_t item) const;
    uint64_t Cycles() const;
    // Replies dropped for their checksum since the first Start.
    uint64_t BadChecksumReplies() const;
    // The newest samples of an item, oldest first, at most max of them.
    std::vector<Sample> Recent(size_t item, size_t max) const;
    // Steady-clock microseconds of the first Start (0 before it).
    int64_t StartUs() const;

private:
    struct ItemState {
        int64_t firstUs = -1;  // first and last sample times
        int64_t lastUs = -1;
        int64_t periodUs = 0;
        int64_t nextDueUs = 0;
        uint64_t epoch = 0;    // bumped by Retarget: reads of the old address go
        std::deque<Sample> ring;
        ItemStats stats;
    };

    void Run();
    bool StartCycleLocked(int64_t now);
    void SubmitNextLocked(int64_t notBeforeUs = 0);
    void OnRead(const LinkResult& result);
    void FinishCycleLocked(int64_t now);
    int64_t NextDueLocked() const;
    void SetStateLocked(SamplerState state, const std::string& reason);
    int IndexOfLocked(uint64_t id) const;
    static int32_t CheckItem(const WatchItem& item);
    ItemState NewStateLocked(const WatchItem& item, int64_t now) const;
    // Where a cell of the cycle being filled came from.
    struct CycleItem {
        uint64_t id = 0;
        uint64_t epoch = 0;
        uint32_t address = 0;
        uint32_t size = 0;
    };

    Connection& m_link;
    std::vector<WatchItem> m_items;
    SamplerOptions m_options;
    std::mutex m_sinkMutex;  // held while the sinks are called
    std::vector<SampleSink*> m_sinks;
    std::thread m_thread;
    int64_t m_t0 = 0;        // 0 until the first Start
    uint64_t m_nextId = 1;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<ItemState> m_state;
    SamplerState m_samplerState = SamplerState::Idle;
    std::string m_reason;
    bool m_stopping = false;
    bool m_finished = false;
    bool m_inCycle = false;
    bool m_lostSeen = false;
    int64_t m_retryAtUs = 0;   // not answering: the next cycle's earliest start
    int m_timeoutsInRow = 0;
    int m_badChecksumsInRow = 0;
    uint64_t m_badChecksumReplies = 0;
    uint64_t m_cycles = 0;
    std::vector<PlannedRead> m_plan;   // the cycle's reads
    std::vector<CycleItem> m_planItems;  // the item of each PlanItem
    size_t m_planNext = 0;
    SampleCycle m_cycle;               // being filled
    std::deque<SampleCycle> m_ready;   // for the sinks
    std::deque<std::pair<SamplerState, std::string>> m_stateNotices;
};
