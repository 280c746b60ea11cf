/*
 * Keeps samples in circular arrays and maintains block summaries on each append, so that range
 * extents need few reads. Samples have two coordinates: a running number, which selects pyramid
 * blocks, and a slot, which selects array elements; first_ and firstSlot_ tie them together.
 * Append fills the storage, grows it through Grow and Allocate, and wraps once it reaches limit_.
 * Decimate finds each column's end with FindTimeFrom and summarises the span with Extent. There is
 * no locking here, so appends and reads must not overlap.
 */
#include "watch/sample_ring.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace {

constexpr unsigned kBlockShift = 4;  // 16 samples per block and 16 blocks per block above
constexpr double kInf = std::numeric_limits<double>::infinity();

uint64_t BlockSize(int level)
{
    return uint64_t{1} << (kBlockShift * static_cast<unsigned>(level));
}

}  // namespace

SampleRing::SampleRing(size_t capacity, SampleBudget* budget) : budget_(budget)
{
    Reset(capacity);
}

SampleRing::~SampleRing()
{
    if (budget_)
        budget_->Give(taken_);
}

// The level loop and block counts must match Allocate, because the budget is charged from this
// figure. For 64 samples: 1024 bytes of pairs, 8 blocks at level 1 and 2 at level 2, 1184 bytes in
// all. The + 2 covers a window that starts and ends inside a block, so no two blocks with held
// samples share a slot.
size_t SampleRing::StorageBytes(size_t samples)
{
    size_t bytes = samples * (sizeof(int64_t) + sizeof(double));
    for (int level = 1; BlockSize(level - 1) < samples; ++level)
        bytes += std::bit_ceil(samples / BlockSize(level) + 2) * sizeof(Block);
    return bytes;
}

void SampleRing::Allocate(size_t samples)
{
    // Only called while nothing has wrapped: the samples sit at slots 0..count_
    // and every block's number is below its level's old size, so resizing
    // keeps each where the mask finds it.
    capacity_ = samples;
    times_.resize(samples);
    values_.resize(samples);
    const size_t oldLevels = levels_.size();
    for (int level = 1; BlockSize(level - 1) < samples; ++level) {
        const size_t blocks = std::bit_ceil(samples / BlockSize(level) + 2);
        if (static_cast<size_t>(level) <= oldLevels) {
            levels_[static_cast<size_t>(level) - 1].resize(blocks, Block{kInf, -kInf});
            continue;
        }
        // A new top level: its first block holds every sample so far.
        Block first{kInf, -kInf};
        // Append clears a block only at its first sample, so the earlier samples must be folded in
        // here. Growing from 256 to 512 adds level 3, whose first block spans 4096 samples and so
        // covers the 256 held.
        TakeRaw(0, count_, &first.min, &first.max);
        levels_.emplace_back(blocks, Block{kInf, -kInf});
        levels_.back()[0] = first;
    }
}

void SampleRing::Grow()
{
    const size_t next = std::min(limit_, capacity_ * 2);
    const size_t extra = StorageBytes(next) - StorageBytes(capacity_);
    if (budget_ && !budget_->Take(extra)) {
        // The lower limit lasts until Reset, so later appends do not ask again; Clear goes back to
        // requested_.
        limit_ = capacity_;  // the budget is spent: wrap in what there is
        return;
    }
    taken_ += budget_ ? extra : 0;
    Allocate(next);
}

void SampleRing::Reset(size_t capacity)
{
    capacity = std::clamp<size_t>(capacity, 1, kMaxCapacity);
    if (budget_)
        budget_->Give(taken_);
    taken_ = 0;
    requested_ = capacity;
    limit_ = capacity;
    count_ = 0;
    first_ = 0;
    firstSlot_ = 0;
    total_ = 0;
    times_ = {};
    values_ = {};
    levels_.clear();
    const size_t first = std::min(capacity, kFirstStorage);
    // Force rather than Take: a ring gets its first storage even when the budget is spent, so
    // Used() can pass Limit().
    if (budget_) {
        taken_ = StorageBytes(first);
        budget_->Force(taken_);
    }
    // Must come after count_ and levels_ are emptied, since Allocate builds new levels from the
    // samples they describe.
    Allocate(first);
}

void SampleRing::Append(int64_t time_us, double value)
{
    if (count_ > 0) {
        const int64_t newest = TimeAt(count_ - 1);
        if (time_us < newest)
            time_us = newest;
    }
    // Growth comes before the slot is chosen because it changes capacity_. Wrapping starts only
    // when capacity_ equals limit_, which is what lets Allocate assume unwrapped samples.
    if (count_ == capacity_ && capacity_ < limit_)
        Grow();
    const size_t slot = count_ < capacity_ ? count_ : firstSlot_;
    times_[slot] = time_us;
    values_[slot] = value;
    for (size_t l = 0; l < levels_.size(); ++l) {
        const int level = static_cast<int>(l) + 1;
        std::vector<Block>& blocks = levels_[l];
        // Sample 300 belongs to level 1 block 18, which lands in slot 2 of 8.
        Block& block = blocks[static_cast<size_t>(total_ >> (kBlockShift * level)) & (blocks.size() - 1)];
        // The slot may still hold an older block's summary, so the first sample of a block starts
        // it afresh.
        if ((total_ & (BlockSize(level) - 1)) == 0)
            block = Block{kInf, -kInf};
        if (!std::isnan(value)) {
            if (value < block.min)
                block.min = value;
            if (value > block.max)
                block.max = value;
        }
    }
    // Both branches below keep first_ + count_ equal to total_.
    ++total_;
    if (count_ < capacity_) {
        ++count_;
    } else {
        ++first_;
        if (++firstSlot_ == capacity_)
            firstSlot_ = 0;
    }
}

size_t SampleRing::LowerBound(int64_t time_us) const
{
    size_t lo = 0;
    size_t hi = count_;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (TimeAt(mid) < time_us)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Widens *min and *max rather than setting them. The slot is not checked for holding this block,
// so the caller must ask only for complete blocks within the samples held.
void SampleRing::TakeBlock(int level, uint64_t block, double* min, double* max) const
{
    const std::vector<Block>& blocks = levels_[static_cast<size_t>(level - 1)];
    const Block& b = blocks[static_cast<size_t>(block) & (blocks.size() - 1)];
    if (b.min < *min)
        *min = b.min;
    if (b.max > *max)
        *max = b.max;
}

void SampleRing::TakeRaw(uint64_t begin, uint64_t end, double* min, double* max) const
{
    // The comparisons are false for NaN, so NaN values are passed over.
    double lo = *min;
    double hi = *max;
    // begin and end are running numbers, and begin must not be below first_. With 64 slots, 10
    // samples from slot 60 are read as runs of 4 and 6.
    size_t slot = IndexSlot(static_cast<size_t>(begin - first_));
    size_t left = static_cast<size_t>(end - begin);
    while (left > 0) {
        const size_t run = std::min(left, capacity_ - slot);  // up to the ring's physical end
        const double* v = values_.data() + slot;
        for (size_t i = 0; i < run; ++i) {
            lo = v[i] < lo ? v[i] : lo;
            hi = v[i] > hi ? v[i] : hi;
        }
        left -= run;
        slot = 0;
    }
    *min = lo;
    *max = hi;
}

void SampleRing::Extent(size_t begin, size_t end, double* min, double* max) const
{
    *min = kInf;
    *max = -kInf;
    if (begin >= end || end > count_)
        return;
    // Running numbers: at each level b and e are multiples of that level's
    // block; the ragged edges are taken at this level and the aligned middle
    // is handed to the level above.
    uint64_t b = first_ + begin;
    uint64_t e = first_ + end;
    const int top = static_cast<int>(levels_.size());
    for (int level = 0;; ++level) {
        const uint64_t size = BlockSize(level);
        const uint64_t next = BlockSize(level + 1);
        const uint64_t bUp = (b + next - 1) / next * next;
        const uint64_t eDown = e / next * next;
        // Stops when no level lies above or no whole larger block fits between the edges. For
        // samples 5 to 300 in storage of 512 with nothing dropped, level 0 reads 5..15 and
        // 288..299 raw, then level 1 finishes 16..287 with 17 blocks: 40 reads instead of 295.
        if (level == top || bUp >= eDown) {
            if (level == 0) {
                TakeRaw(b, e, min, max);
            } else {
                for (; b < e; b += size)
                    TakeBlock(level, b / size, min, max);
            }
            return;
        }
        if (level == 0) {
            TakeRaw(b, bUp, min, max);
            TakeRaw(eDown, e, min, max);
            b = bUp;
            e = eDown;
            continue;
        }
        for (; b < bUp; b += size)
            TakeBlock(level, b / size, min, max);
        for (; e > eDown; e -= size)
            TakeBlock(level, (e - size) / size, min, max);
    }
}

// Steps double, so the cost grows with the logarithm of the distance from the guess, not of the
// ring's size. Both branches leave everything before lo earlier than time_us, and hi either at a
// sample not earlier or at count_. From guess 100 with the answer at 106, the probes 101, 103 and
// 107 leave 104..107 to bisect.
size_t SampleRing::FindTimeFrom(size_t begin, size_t guess, int64_t time_us) const
{
    // Gallop from the guess towards the answer, then bisect the last step.
    size_t lo;
    size_t hi;
    guess = std::clamp(guess, begin, count_);
    if (guess == count_ || TimeAt(guess) >= time_us) {
        hi = guess;
        size_t step = 1;
        for (;;) {
            // Tested before subtracting, so probe cannot fall below begin or wrap.
            if (hi - begin < step) {
                lo = begin;
                break;
            }
            const size_t probe = hi - step;
            if (TimeAt(probe) < time_us) {
                lo = probe + 1;
                break;
            }
            hi = probe;
            step *= 2;
        }
    } else {
        lo = guess + 1;
        size_t step = 1;
        while (lo + step - 1 < count_ && TimeAt(lo + step - 1) < time_us) {
            lo += step;
            step *= 2;
        }
        hi = std::min(lo + step - 1, count_);
    }
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (TimeAt(mid) < time_us)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int SampleRing::Decimate(int64_t t0, int64_t t1, int columns, ColumnExtent* out) const
{
    if (t0 >= t1 || columns < 1)
        return -1;
    // Only the first column needs a full search. Each later one begins where the last ended, so no
    // sample is counted twice; this relies on ColumnStart not decreasing from column to column, as
    // FindTimeFrom requires.
    size_t begin = LowerBound(t0);
    size_t lastCount = 0;
    for (int c = 0; c < columns; ++c) {
        // Samples usually come at a steady rate: the last column's count is a
        // good guess of this one's.
        const size_t end = FindTimeFrom(begin, begin + lastCount, ColumnStart(t0, t1, columns, c + 1));
        ColumnExtent& extent = out[c];
        extent.count = static_cast<uint32_t>(end - begin);
        if (end > begin) {
            // A column of only NaN values has a nonzero count but still min > max.
            Extent(begin, end, &extent.min, &extent.max);
            extent.first = ValueAt(begin);
            extent.last = ValueAt(end - 1);
        } else {
            extent = ColumnExtent{kInf, -kInf, 0, 0, 0};
        }
        lastCount = end - begin;
        begin = end;
    }
    return 0;
}

size_t SampleRing::MemoryBytes() const
{
    // Counts what the vectors have reserved, which can exceed the StorageBytes figure charged to
    // the budget.
    size_t bytes = times_.capacity() * sizeof(int64_t) + values_.capacity() * sizeof(double);
    for (const std::vector<Block>& blocks : levels_)
        bytes += blocks.capacity() * sizeof(Block);
    return bytes;
}
