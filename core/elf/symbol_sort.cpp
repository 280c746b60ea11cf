#include "elf/symbol_sort.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Below this many items a range is not worth handing to another thread.
constexpr size_t kSpawnItems = 16384;
// From this many items on, a range is first split by sampled keys so that
// its pieces can be sorted in parallel.
constexpr size_t kSplitItems = 65536;
constexpr size_t kSplitBuckets = 128;  // fits the one-byte bucket numbers
// Inputs this small are sorted on the calling thread alone by default.
constexpr size_t kParallelItems = 131072;

inline uint8_t Fold(uint8_t c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
}

// The 8 folded bytes of name from depth on, big-endian and zero-padded after
// the NUL: comparing keys as integers orders those bytes as the name
// comparison does, since the NUL sorts before every byte. The caller
// guarantees that the name is at least depth bytes long.
inline uint64_t FoldedKey(const uint8_t* bytes)
{
    uint64_t key = 0;
    int i = 0;
    for (; i < 8 && bytes[i]; ++i)
        key = key << 8 | Fold(bytes[i]);
    return i == 0 ? 0 : key << (8 * (8 - i));
}

// A key whose last byte is not 0 holds no NUL: the names go on past it.
inline bool NamesGoOn(uint64_t key)
{
    return (key & 0xFF) != 0;
}

// Function objects rather than functions, so that std::sort inlines them.
constexpr auto kKeyThenNewest = [](const NameSortItem& a, const NameSortItem& b) {
    return a.key != b.key ? a.key < b.key : a.record > b.record;
};
constexpr auto kNewest = [](const NameSortItem& a, const NameSortItem& b) { return a.record > b.record; };

// How many items ahead the key pass asks for a name: deeper levels reach the
// names in sorted order, i.e. all over the arena.
constexpr size_t kPrefetchAhead = 16;

// Items that agree on every byte before depth; keysReady when their key
// already holds the 8 bytes from depth on.
struct Range {
    NameSortItem* items;
    size_t count;
    size_t depth;
    bool keysReady;
};

class Sorter {
public:
    Sorter(const char* arena, unsigned threads) : m_arena(arena), m_threads(threads) {}

    void Run(Range whole)
    {
        m_pending.push_back(whole);
        std::vector<std::thread> helpers;
        for (unsigned i = 1; i < m_threads; ++i)
            helpers.emplace_back([this] { Work(); });
        Work();
        for (std::thread& helper : helpers)
            helper.join();
    }

private:
    bool Parallel() const { return m_threads > 1; }

    // Takes ranges until none is left and none is being worked on (only a
    // range being worked on can give new ones).
    void Work()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_pending.empty() || m_busy == 0; });
            if (m_pending.empty()) {
                m_changed.notify_all();
                return;
            }
            const Range range = m_pending.back();
            m_pending.pop_back();
            ++m_busy;
            lock.unlock();
            SortRange(range);
            lock.lock();
            --m_busy;
            if (m_busy == 0 && m_pending.empty())
                m_changed.notify_all();
        }
    }

    void Share(const Range& range)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.push_back(range);
        }
        m_changed.notify_one();
    }

    // Sorts one range completely; pieces big enough go to other threads. The
    // deeper levels are kept on a list rather than the call stack, since a
    // crafted file can hold names as long as the file.
    void SortRange(const Range& first)
    {
        std::vector<Range> todo{first};
        while (!todo.empty()) {
            Range range = todo.back();
            todo.pop_back();
            NameSortItem* const items = range.items;
            const size_t count = range.count;
            if (count < 2)
                continue;
            if (!range.keysReady) {
                const uint8_t* const at = reinterpret_cast<const uint8_t*>(m_arena) + range.depth;
                for (size_t i = 0; i < count; ++i) {
                    if (i + kPrefetchAhead < count)
                        __builtin_prefetch(at + items[i + kPrefetchAhead].nameOffset);
                    items[i].key = FoldedKey(at + items[i].nameOffset);
                }
            }
            if (Parallel() && count >= kSplitItems && Split(range))
                continue;

            const auto differs = [&](const NameSortItem& item) { return item.key != items[0].key; };
            if (std::none_of(items + 1, items + count, differs)) {
                // One key: the order is settled further on, or among equal
                // names by age alone.
                if (NamesGoOn(items[0].key))
                    todo.push_back(Range{items, count, range.depth + 8, false});
                else
                    std::sort(items, items + count, kNewest);
                continue;
            }
            std::sort(items, items + count, kKeyThenNewest);
            for (size_t begin = 0; begin < count;) {
                size_t end = begin + 1;
                while (end < count && items[end].key == items[begin].key)
                    ++end;
                if (end - begin > 1 && NamesGoOn(items[begin].key)) {
                    const Range deeper{items + begin, end - begin, range.depth + 8, false};
                    if (Parallel() && deeper.count >= kSpawnItems)
                        Share(deeper);
                    else
                        todo.push_back(deeper);
                }
                begin = end;
            }
        }
    }

    // Splits a range in place into buckets of ascending keys, by splitters
    // sampled from its keys; equal keys always share a bucket. Each bucket
    // goes to the shared list. False when the sample shows one key only.
    bool Split(const Range& range)
    {
        NameSortItem* const items = range.items;
        const size_t count = range.count;
        std::vector<uint64_t> sample;
        const size_t step = count / (kSplitBuckets * 16);
        for (size_t i = 0; i < count; i += step)
            sample.push_back(items[i].key);
        std::sort(sample.begin(), sample.end());
        sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
        if (sample.size() < 2)
            return false;
        std::vector<uint64_t> splitters;
        for (size_t b = 1; b < kSplitBuckets; ++b) {
            const uint64_t s = sample[b * sample.size() / kSplitBuckets];
            if (s != sample.front() && (splitters.empty() || s != splitters.back()))
                splitters.push_back(s);
        }
        if (splitters.empty())
            splitters.push_back(sample.back());

        // Bucket b holds the keys below splitters[b] and not below the one
        // before it.
        std::vector<uint8_t> bucketOf(count);
        std::vector<size_t> start(splitters.size() + 2, 0);
        for (size_t i = 0; i < count; ++i) {
            const auto b = static_cast<uint8_t>(
                std::upper_bound(splitters.begin(), splitters.end(), items[i].key) - splitters.begin());
            bucketOf[i] = b;
            ++start[b + 1u];
        }
        for (size_t b = 1; b < start.size(); ++b)
            start[b] += start[b - 1];
        std::vector<size_t> next(start.begin(), start.end() - 1);
        for (size_t b = 0; b + 1 < start.size(); ++b) {
            while (next[b] < start[b + 1]) {
                const size_t at = next[b];
                const uint8_t belongs = bucketOf[at];
                if (belongs == b) {
                    ++next[b];
                    continue;
                }
                const size_t to = next[belongs]++;
                std::swap(items[at], items[to]);
                std::swap(bucketOf[at], bucketOf[to]);
            }
        }
        for (size_t b = 0; b + 1 < start.size(); ++b) {
            const size_t n = start[b + 1] - start[b];
            if (n > 0)
                Share(Range{items + start[b], n, range.depth, true});
        }
        return true;
    }

    const char* m_arena;
    const unsigned m_threads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Range> m_pending;
    unsigned m_busy = 0;
};

}  // namespace

void SortByNameNewestFirst(const char* arena, NameSortItem* items, size_t count, unsigned maxThreads)
{
    if (count < 2)
        return;
    unsigned threads = maxThreads;
    if (threads == 0)
        threads = count < kParallelItems ? 1 : std::max(1u, std::thread::hardware_concurrency());
    Sorter(arena, threads).Run(Range{items, count, 0, false});
}
