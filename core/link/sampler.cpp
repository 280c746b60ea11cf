/*
 * Reads watch items over a Connection, each at its own rate, and hands the results to sinks.
 * StartCycleLocked gathers the items due and submits the first planned read; OnRead stores each
 * reply and submits the next, and FinishCycleLocked files the samples and arms the following
 * cycle. Run, on the sampler's own thread, delivers finished cycles and state notices and reopens
 * a lost link. m_mutex guards the items and the cycle, and the Locked methods rely on it once the
 * thread runs; m_sinkMutex guards the sink list and is held during sink calls.
 */
#include "link/sampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// Sinks get a cycle at most this late.
constexpr int64_t SINK_LATENCY_US = 20000;


std::string LostReason(const ComPort& port)
{
    return port.systemError ? std::strerror(port.systemError) : "the device hung up";
}

}  // namespace

// Returns the first slot strictly after now, or t0 if that is still ahead. With t0 1000 and a
// period of 300, now 1599 gives 1600 and now 1600 gives 1900. periodUs must not be 0.
int64_t NextSlotUs(int64_t t0, int64_t periodUs, int64_t now)
{
    if (now < t0)
        return t0;
    return t0 + ((now - t0) / periodUs + 1) * periodUs;
}

const char* SamplerStateText(SamplerState state)
{
    switch (state) {
    case SamplerState::Idle:
        return "idle";
    case SamplerState::Sampling:
        return "sampling";
    case SamplerState::TargetNotAnswering:
        return "target not answering";
    case SamplerState::Lost:
        return "device lost";
    case SamplerState::Stopped:
        return "stopped";
    case SamplerState::BadChecksums:
        return "bad checksums";
    }
    return "unknown";
}

Sampler::Sampler(Connection& link, std::vector<WatchItem> items, SamplerOptions options)
    : m_link(link), m_items(std::move(items)), m_options(options)
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        m_items[i].id = WatchItemId(m_items[i], i);
        // Keeps m_nextId above every id in use, so AddItem cannot hand out a duplicate.
        m_nextId = std::max(m_nextId, m_items[i].id + 1);
    }
    // m_state runs parallel to m_items, index by index; whatever inserts, erases or moves in one
    // must do the same in the other. Start sets the real due times.
    for (const WatchItem& item : m_items)
        m_state.push_back(NewStateLocked(item, 0));
}

Sampler::~Sampler()
{
    Stop();
}

int32_t Sampler::CheckItem(const WatchItem& item)
{
    // Written as !(rateHz > 0) so that NaN is refused too, since it fails every comparison.
    if (CheckRead(item.address, item.size) != nullptr || !(item.rateHz > 0) || !std::isfinite(item.rateHz))
        return -1;
    return 0;
}

Sampler::ItemState Sampler::NewStateLocked(const WatchItem& item, int64_t now) const
{
    ItemState s;
    // 3 Hz gives 333333 us. Rates above 2 MHz would round to 0, and the lower bound of 1 keeps
    // NextSlotUs from dividing by it.
    s.periodUs = std::max<int64_t>(1, static_cast<int64_t>(std::llround(1e6 / item.rateHz)));
    // On the item's own grid, so an item of the same rate as others joins
    // their cycles; never more than a second away.
    s.nextDueUs = m_t0 == 0 ? now : std::min(NextSlotUs(m_t0, s.periodUs, now), now + 1000000);
    return s;
}

void Sampler::AttachSink(SampleSink* sink)
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    // Attaching a sink twice has no effect, so it still gets each cycle once.
    if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
        m_sinks.push_back(sink);
}

void Sampler::DetachSink(SampleSink* sink)
{
    // Run holds this mutex while it calls the sinks, so once this returns no call into the sink is
    // under way. A sink must not detach itself from inside a callback: the mutex is not recursive
    // and would deadlock.
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
}

int32_t Sampler::Start()
{
    // The thread stays joinable until Stop, even after Finished turns true, so a restart needs a
    // Stop first.
    if (m_thread.joinable())
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_items.empty())
        return -1;
    for (const WatchItem& item : m_items) {
        if (CheckItem(item) != 0)
            return -1;
    }
    const int64_t now = SteadyMicros();
    // Kept over a Stop and a new Start, so sample times go on counting from the first start.
    if (m_t0 == 0)
        m_t0 = now;
    // With now - 1 a slot that falls exactly on now still counts: at the first start m_t0 equals
    // now and all items are due at once.
    for (ItemState& s : m_state)
        s.nextDueUs = NextSlotUs(m_t0, s.periodUs, now - 1);
    m_stopping = false;
    m_finished = false;
    m_lostSeen = false;
    m_timeoutsInRow = 0;
    m_badChecksumsInRow = 0;
    SetStateLocked(SamplerState::Sampling, {});
    m_thread = std::thread([this] { Run(); });
    return 0;
}

void Sampler::Stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Must be set before the cancel: OnRead takes PortClosed for a cancelled read only when
        // m_stopping is set, and for a lost port otherwise. It also keeps StartCycleLocked from
        // arming another cycle.
        m_stopping = true;
    }
    // A cycle armed for a later slot goes; one on the line completes.
    m_link.CancelQueued();
    m_wake.notify_all();
    // Run ends only when no cycle is open and everything queued has been delivered, so the sinks
    // have had the last samples by now. A sink must not call Stop, as the thread would then join
    // itself.
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set directly, not through SetStateLocked: the thread that would deliver the notice has
    // ended.
    m_samplerState = SamplerState::Stopped;
    m_reason.clear();
}

int Sampler::IndexOfLocked(uint64_t id) const
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].id == id)
            return static_cast<int>(i);
    }
    return -1;
}

// The index holds only until the next removal or move; the id is what stays with an item.
int Sampler::IndexOf(uint64_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return IndexOfLocked(id);
}

std::vector<WatchItem> Sampler::Items() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items;
}

int64_t Sampler::StartUs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_t0;
}

uint64_t Sampler::AddItem(WatchItem item)
{
    if (CheckItem(item) != 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The caller's id is replaced. A cycle already armed is not changed, so the new item is read
    // in a later one at the earliest.
    item.id = m_nextId++;
    m_state.push_back(NewStateLocked(item, SteadyMicros()));
    m_items.push_back(std::move(item));
    m_wake.notify_all();
    return m_items.back().id;
}

int32_t Sampler::RemoveItem(uint64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int i = IndexOfLocked(id);
    if (i < 0)
        return -1;
    // A cycle under way needs no change here: OnRead and FinishCycleLocked look items up by id and
    // skip the cells of one that is gone.
    m_items.erase(m_items.begin() + i);
    m_state.erase(m_state.begin() + i);
    return 0;
}

int32_t Sampler::MoveItem(uint64_t id, size_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int i = IndexOfLocked(id);
    if (i < 0)
        return -1;
    const size_t from = static_cast<size_t>(i);
    // An index past the end means the last place. The item is erased before it is inserted, so it
    // ends up exactly at this index: moving the first of three to 2 appends it to the remaining
    // two.
    const size_t to = std::min(index, m_items.size() - 1);
    WatchItem item = std::move(m_items[from]);
    ItemState state = std::move(m_state[from]);
    m_items.erase(m_items.begin() + i);
    m_state.erase(m_state.begin() + i);
    m_items.insert(m_items.begin() + static_cast<long>(to), std::move(item));
    m_state.insert(m_state.begin() + static_cast<long>(to), std::move(state));
    return 0;
}

int32_t Sampler::SetRate(uint64_t id, double rateHz)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int i = IndexOfLocked(id);
    if (i < 0)
        return -1;
    // The change is checked on a copy, so a refused rate leaves the item as it was.
    WatchItem changed = m_items[static_cast<size_t>(i)];
    changed.rateHz = rateHz;
    if (CheckItem(changed) != 0)
        return -1;
    m_items[static_cast<size_t>(i)] = changed;
    ItemState& s = m_state[static_cast<size_t>(i)];
    const ItemState fresh = NewStateLocked(changed, SteadyMicros());
    s.periodUs = fresh.periodUs;
    // The earlier slot wins: a faster rate takes hold soon, while a slower one keeps the slot
    // already set and spaces out only after it.
    s.nextDueUs = std::min(s.nextDueUs, fresh.nextDueUs);
    m_wake.notify_all();
    return 0;
}

int32_t Sampler::Retarget(uint64_t id, uint32_t address, uint32_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int i = IndexOfLocked(id);
    if (i < 0)
        return -1;
    WatchItem changed = m_items[static_cast<size_t>(i)];
    changed.address = address;
    changed.size = size;
    if (CheckItem(changed) != 0)
        return -1;
    m_items[static_cast<size_t>(i)] = changed;
    ItemState& s = m_state[static_cast<size_t>(i)];
    // A reply still under way was asked for the old address. The new epoch makes OnRead and
    // FinishCycleLocked discard it, so the cleared ring never mixes values of two addresses.
    ++s.epoch;
    s.ring.clear();
    s.stats = {};
    // -1 means no sample yet; 0 would be a valid time, as times count from m_t0.
    s.firstUs = s.lastUs = -1;
    return 0;
}

void Sampler::ResetStats()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The epochs stay as they are, so a cycle under way still counts, now towards the new figures.
    for (ItemState& s : m_state) {
        s.ring.clear();
        s.stats = {};
        s.firstUs = s.lastUs = -1;
    }
}

SamplerState Sampler::State() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samplerState;
}

std::string Sampler::StateReason() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reason;
}

bool Sampler::Finished() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
}

uint64_t Sampler::BadChecksumReplies() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badChecksumReplies;
}

uint64_t Sampler::Cycles() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cycles;
}

ItemStats Sampler::Stats(size_t item) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (item >= m_state.size())
        return {};
    const ItemState& state = m_state[item];
    ItemStats s = state.stats;
    const double seconds = static_cast<double>(state.lastUs - state.firstUs) / 1e6;
    // n samples span n - 1 intervals: 11 samples over 2 seconds are 5 Hz. Fewer than two samples,
    // or no time between them, give 0.
    s.achievedHz = s.samples >= 2 && seconds > 0 ? static_cast<double>(s.samples - 1) / seconds : 0;
    return s;
}

std::vector<Sample> Sampler::Recent(size_t item, size_t max) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (item >= m_state.size())
        return {};
    const std::deque<Sample>& ring = m_state[item].ring;
    const size_t n = std::min(max, ring.size());
    // The newest n samples, oldest of them first.
    return std::vector<Sample>(ring.end() - static_cast<long>(n), ring.end());
}

void Sampler::SetStateLocked(SamplerState state, const std::string& reason)
{
    // Reporting the same state and reason again adds no notice, so the sinks hear of changes only.
    if (state == m_samplerState && reason == m_reason)
        return;
    m_samplerState = state;
    m_reason = reason;
    // Queued rather than delivered here, because the caller holds m_mutex; Run calls the sinks
    // after releasing it.
    m_stateNotices.emplace_back(state, reason);
    m_wake.notify_all();
}

int64_t Sampler::NextDueLocked() const
{
    int64_t due = INT64_MAX;
    for (const ItemState& s : m_state)
        due = std::min(due, s.nextDueUs);
    // While the target does not answer, no cycle goes out before the retry time, however many
    // items are due.
    if (m_samplerState == SamplerState::TargetNotAnswering)
        due = std::max(due, m_retryAtUs);
    return due;
}

bool Sampler::StartCycleLocked(int64_t now)
{
    // One cycle at a time: m_plan, m_planItems and m_cycle are overwritten below and belong to the
    // open cycle until it ends.
    if (m_inCycle || m_stopping || m_samplerState == SamplerState::Lost)
        return false;
    // The cycle is armed for its slot: the connection sends its first read
    // then, from its own thread.
    const int64_t at = std::max(NextDueLocked(), now);
    std::vector<PlanItem> planItems;
    m_planItems.clear();
    // Takes every item due by the slot, not just the earliest. With now at 1000 and items due at
    // 1500, 1500 and 1700, the slot is 1500 and the first two share the cycle. Both lists grow in
    // step, so an index in PlannedRead::items also fits m_planItems and m_cycle.cells.
    for (size_t i = 0; i < m_items.size(); ++i) {
        ItemState& s = m_state[i];
        if (s.nextDueUs > at)
            continue;
        // Address, size and epoch are copied, so the reply is cut up by what was asked even if the
        // item changes meanwhile.
        m_planItems.push_back({m_items[i].id, s.epoch, m_items[i].address, m_items[i].size});
        planItems.push_back({m_items[i].address, m_items[i].size});
        // The next slot on the item's own grid after this one: late cycles
        // skip the slots they missed instead of bunching up.
        s.nextDueUs = NextSlotUs(m_t0, s.periodUs, at);
    }
    if (m_planItems.empty())
        return false;
    m_plan = PlanReads(planItems);
    m_cycle = {};
    m_cycle.cells.resize(m_planItems.size());
    for (size_t c = 0; c < m_planItems.size(); ++c)
        m_cycle.cells[c].id = m_planItems[c].id;
    m_planNext = 0;
    m_inCycle = true;
    SubmitNextLocked(at > now ? at : 0);
    return true;
}

void Sampler::SubmitNextLocked(int64_t notBeforeUs)
{
    const PlannedRead& r = m_plan[m_planNext];
    if (m_link.SubmitRead(r.address, r.size, m_options.timeoutMs, [this](const LinkResult& res) { OnRead(res); },
                          notBeforeUs) == 0)
        return;
    // The read was not accepted, so the cycle ends here. Samples from its earlier reads are not
    // delivered.
    m_inCycle = false;
    SetStateLocked(SamplerState::Lost, m_link.IsLost() ? LostReason(m_link.Port()) : "the port is closed");
}

void Sampler::OnRead(const LinkResult& result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_inCycle)
        return;
    if (result.status == LinkStatus::PortClosed && m_stopping) {
        // A read cancelled by Stop: the cycle goes whole, none of it counted.
        m_inCycle = false;
        m_wake.notify_all();
        return;
    }
    const PlannedRead& r = m_plan[m_planNext];
    const bool keep = result.status == LinkStatus::Ok ||
                      (result.status == LinkStatus::BadChecksum && m_options.acceptBadChecksum);
    for (size_t planIndex : r.items) {
        SampleCycle::Cell& cell = m_cycle.cells[planIndex];
        const CycleItem& from = m_planItems[planIndex];
        // Looked up afresh, as the mutex was free while the read was on the line and items may
        // have moved.
        const int index = IndexOfLocked(from.id);
        if (index < 0 || m_state[static_cast<size_t>(index)].epoch != from.epoch)
            continue;  // removed or moved to another address meanwhile
        ItemStats& stats = m_state[static_cast<size_t>(index)].stats;
        switch (result.status) {
        case LinkStatus::Timeout:
            ++stats.timeouts;
            break;
        case LinkStatus::BadChecksum:
            ++stats.badChecksums;
            break;
        case LinkStatus::BadFrame:
            ++stats.badFrames;
            break;
        default:
            break;
        }
        // A reply must reach the item's end, counted from the start of the merged read: an item of
        // 4 bytes at 0x108 in a read from 0x100 needs 12 bytes.
        if (!keep || result.bytes.size() < static_cast<size_t>(from.address - r.address) + from.size)
            continue;
        const auto first = result.bytes.begin() + static_cast<long>(from.address - r.address);
        cell.ok = true;
        cell.address = from.address;
        cell.sample.timeUs = result.completedUs - m_t0;
        cell.sample.bytes.assign(first, first + from.size);
        // The first good reply gives the whole cycle its time; 0 stands for not set yet.
        if (m_cycle.timeUs == 0)
            m_cycle.timeUs = cell.sample.timeUs;
    }

    if (result.status == LinkStatus::Lost || result.status == LinkStatus::PortClosed) {
        // The cycle is abandoned without FinishCycleLocked, so samples it had already gathered
        // reach neither the rings nor the sinks.
        m_inCycle = false;
        SetStateLocked(SamplerState::Lost, result.status == LinkStatus::Lost ? LostReason(m_link.Port())
                                                                             : "the port is closed");
        m_wake.notify_all();
        return;
    }
    if (result.status == LinkStatus::Timeout || result.status == LinkStatus::BadFrame) {
        // Unsent: the line answered none of the barriers that had to go
        // first, which already took several timeouts.
        if ((++m_timeoutsInRow >= NOT_ANSWERING_AFTER || result.unsent) && m_samplerState == SamplerState::Sampling)
            SetStateLocked(SamplerState::TargetNotAnswering, {});
    } else if (result.status == LinkStatus::BadChecksum && !m_options.acceptBadChecksum) {
        // A reply with a bad checksum is still a reply, so it ends a run of timeouts.
        m_timeoutsInRow = 0;
        ++m_badChecksumReplies;
        if (++m_badChecksumsInRow >= NOT_ANSWERING_AFTER && m_samplerState != SamplerState::BadChecksums)
            SetStateLocked(SamplerState::BadChecksums, {});
    } else {
        // Also reached by a bad checksum when the options accept it; either way the line counts as
        // working again.
        m_timeoutsInRow = 0;
        m_badChecksumsInRow = 0;
        if (m_samplerState == SamplerState::TargetNotAnswering || m_samplerState == SamplerState::BadChecksums)
            SetStateLocked(SamplerState::Sampling, {});
    }
    ++m_planNext;
    // A Stop lets the cycle complete: the rest of it is due already.
    const bool goOn = m_planNext < m_plan.size() && m_samplerState != SamplerState::TargetNotAnswering;
    // Once the target counts as not answering, the remaining reads are skipped rather than each
    // waiting for its own timeout.
    if (goOn)
        SubmitNextLocked();
    else
        FinishCycleLocked(SteadyMicros());
}

void Sampler::FinishCycleLocked(int64_t now)
{
    m_inCycle = false;
    ++m_cycles;
    // The cycle's samples reach the rings together, in the items' order now.
    std::vector<SampleCycle::Cell> kept;
    kept.reserve(m_cycle.cells.size());
    // Cell c still belongs to m_planItems[c] here. This has to run before the sort, and before
    // StartCycleLocked refills m_planItems.
    for (size_t c = 0; c < m_cycle.cells.size(); ++c) {
        SampleCycle::Cell& cell = m_cycle.cells[c];
        const int index = IndexOfLocked(cell.id);
        if (index < 0 || m_state[static_cast<size_t>(index)].epoch != m_planItems[c].epoch)
            continue;
        cell.item = static_cast<size_t>(index);
        if (cell.ok) {
            ItemState& s = m_state[cell.item];
            s.ring.push_back(cell.sample);
            // Drops the oldest samples so that the ring holds at most ringSamples.
            while (s.ring.size() > m_options.ringSamples)
                s.ring.pop_front();
            ++s.stats.samples;
            if (s.firstUs < 0)
                s.firstUs = cell.sample.timeUs;
            s.lastUs = cell.sample.timeUs;
        }
        kept.push_back(std::move(cell));
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.item < b.item; });
    m_cycle.cells = std::move(kept);
    const bool any = std::any_of(m_cycle.cells.begin(), m_cycle.cells.end(), [](const auto& c) { return c.ok; });
    // A cycle without one good cell is counted in m_cycles but does not reach the sinks.
    if (any)
        m_ready.push_back(std::move(m_cycle));
    // Must be set before StartCycleLocked below, which reads it through NextDueLocked.
    if (m_samplerState == SamplerState::TargetNotAnswering)
        m_retryAtUs = now + static_cast<int64_t>(NOT_ANSWERING_RETRY_MS) * 1000;
    // A line that cannot keep up: the next cycle is due already, and goes
    // out from here without a trip through the sampler's thread.
    // The sampler's thread hands the cycles to the sinks every
    // SINK_LATENCY_US, so a fast watch wakes it no more often than that.
    StartCycleLocked(now);
    // StartCycleLocked armed nothing in this case, and Run may be waiting for the cycle to end
    // before it can leave.
    if (m_stopping)
        m_wake.notify_all();
}

void Sampler::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Looped, because more can arrive while the mutex is released for the sinks.
        while (!m_ready.empty() || !m_stateNotices.empty()) {
            std::deque<SampleCycle> ready;
            std::deque<std::pair<SamplerState, std::string>> notices;
            // Both queues are emptied in one step, then m_mutex is released: a slow sink does not
            // hold up OnRead, and sinks may call methods such as Items or Stats. Notices of a
            // batch go out before its cycles, whichever came first.
            ready.swap(m_ready);
            notices.swap(m_stateNotices);
            lock.unlock();
            {
                std::lock_guard<std::mutex> sinks(m_sinkMutex);
                for (const auto& n : notices)
                    for (SampleSink* sink : m_sinks)
                        sink->OnState(n.first, n.second);
                for (const SampleCycle& c : ready)
                    for (SampleSink* sink : m_sinks)
                        sink->OnCycle(c);
                for (SampleSink* sink : m_sinks)
                    sink->OnBatchEnd();
            }
            lock.lock();
        }
        if (m_stopping && !m_inCycle && m_ready.empty() && m_stateNotices.empty())
            break;
        if (m_samplerState == SamplerState::Lost) {
            if (!m_options.reconnect) {
                // Set only after the loop above has delivered the Lost notice. The thread then
                // stays until Stop joins it.
                m_finished = true;
                m_wake.wait(lock, [this] { return m_stopping || !m_stateNotices.empty(); });
                continue;
            }
            // Sleep between tries: the path may be gone for minutes.
            if (m_wake.wait_for(lock, std::chrono::milliseconds(RECONNECT_RETRY_MS), [this] { return m_stopping; }))
                continue;
            // Reopen runs without m_mutex, so other callers are not held up by it. A Stop may come
            // in meanwhile, hence the check of m_stopping afterwards.
            lock.unlock();
            const bool reopened = m_link.Reopen() == 0;
            lock.lock();
            if (reopened && !m_stopping) {
                // All items are due at once after a reconnect, so the first cycle reads each of
                // them; their later slots fall on the old grid again, since m_t0 is unchanged.
                const int64_t now = SteadyMicros();
                for (ItemState& s : m_state)
                    s.nextDueUs = now;
                m_timeoutsInRow = 0;
                SetStateLocked(SamplerState::Sampling, {});
            }
            continue;
        }
        if (!m_inCycle && !m_stopping)
            StartCycleLocked(SteadyMicros());  // the first cycle, or the first after a reconnect
        // FinishCycleLocked does not wake this thread for ordinary cycles; the timeout picks them
        // up. An early wake-up only costs one more pass through the loop.
        m_wake.wait_for(lock, std::chrono::microseconds(SINK_LATENCY_US));
    }
}
