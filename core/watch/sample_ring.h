// The samples of one watched item: the newest `capacity` (time, value) pairs,
// the oldest going first, with a min-max pyramid beside them so that the
// extent of any run of samples costs a few dozen steps however long it is.
// (Blocks of 16 read the fewest cache lines per pixel column in the plot's
// benchmark; 8 and 64 were both slower.)
//
// Storage grows with the samples, doubling from a few dozen up to the
// capacity, so that a ring costs what it holds. With a budget, a ring that
// the budget cannot grow further keeps its newest samples in what it has
// (Capacity() then says how many).
//
// Pyramid: level L (1, 2, ...) keeps the min and max of each aligned block of
// 16^L samples, numbered by the sample's running number since the last
// Clear. A block's summary is only read once the block is complete and wholly
// inside the asked range, so blocks that the ring has begun to overwrite are
// never read; each level is itself a ring of at least storage / 16^L + 2
// blocks (a power of two, so that finding a block's slot is a mask).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "watch/minmax_decimation.h"
#include "watch/sample_budget.h"

class SampleRing {
public:
    static constexpr size_t kDefaultCapacity = 1000000;
    static constexpr size_t kMaxCapacity = 10000000;  // a larger one is taken as this
    static constexpr size_t kFirstStorage = 64;       // samples held before the first growth

    // A capacity of 0 is taken as 1. budget (not owned, may be null) must
    // outlive the ring.
    explicit SampleRing(size_t capacity = kDefaultCapacity, SampleBudget* budget = nullptr);
    ~SampleRing();
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    // Times are microseconds and never go back: a time before the newest one
    // is stored as the newest one, so the ring stays sorted for searching.
    void Append(int64_t time_us, double value);

    // Drops every sample and the storage; the ring grows again from the start.
    void Reset(size_t capacity);
    void Clear() { Reset(requested_); }

    size_t Capacity() const { return limit_; }
    size_t Count() const { return count_; }
    uint64_t TotalAppended() const { return total_; }  // also counts samples since overwritten

    // Index 0 is the oldest sample held. Requires: index < Count().
    int64_t TimeAt(size_t index) const { return times_[IndexSlot(index)]; }
    double ValueAt(size_t index) const { return values_[IndexSlot(index)]; }

    // The index of the first sample at or after `time_us` (Count() if none).
    size_t LowerBound(int64_t time_us) const;

    // Min and max of the non-NaN values of samples [begin, end); min > max
    // when there are none. Requires: begin <= end <= Count().
    void Extent(size_t begin, size_t end, double* min, double* max) const;

    // DecimateMinMax over the samples held, through the pyramid.
    int Decimate(int64_t t0, int64_t t1, int columns, ColumnExtent* out) const;

    // Bytes of storage, for the memory figures.
    size_t MemoryBytes() const;
    // What storage for samples samples takes, with its pyramid.
    static size_t StorageBytes(size_t samples);

private:
    struct Block {
        double min;
        double max;
    };
    size_t Slot(uint64_t serial) const { return static_cast<size_t>(serial % capacity_); }
    // The slot of index `index` without a division (searches call it often).
    size_t IndexSlot(size_t index) const
    {
        const size_t slot = firstSlot_ + index;
        return slot >= capacity_ ? slot - capacity_ : slot;
    }
    // The first index at or after `begin` whose time is at least time_us,
    // searched from `guess`. Requires: begin <= Count(), times before `begin`
    // are less than time_us.
    size_t FindTimeFrom(size_t begin, size_t guess, int64_t time_us) const;
    void TakeBlock(int level, uint64_t block, double* min, double* max) const;
    void TakeRaw(uint64_t begin, uint64_t end, double* min, double* max) const;
    // Sizes the storage (and the pyramid) for samples; the samples held stay.
    void Allocate(size_t samples);
    // Doubles the storage towards limit_ while the budget allows; otherwise
    // the ring keeps what it has as its capacity.
    void Grow();

    SampleBudget* budget_ = nullptr;
    size_t taken_ = 0;    // bytes taken from the budget
    size_t requested_ = 1;  // the capacity asked for
    size_t limit_ = 1;    // the most samples held
    size_t capacity_ = 1;  // the storage's samples: the ring wraps here once it is limit_
    size_t count_ = 0;
    uint64_t first_ = 0;  // running number of the oldest sample held
    size_t firstSlot_ = 0;  // its slot
    uint64_t total_ = 0;  // running number of the next sample
    std::vector<int64_t> times_;
    std::vector<double> values_;
    std::vector<std::vector<Block>> levels_;  // levels_[L-1] holds level L; sizes are powers of two
};
