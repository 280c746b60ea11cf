#include "watch/sample_ring.h"

#include <cmath>
#include <limits>

namespace {

constexpr unsigned kBlockShift = 6;  // 64 samples per block and 64 blocks per block above
constexpr double kInf = std::numeric_limits<double>::infinity();

uint64_t BlockSize(int level)
{
    return uint64_t{1} << (kBlockShift * static_cast<unsigned>(level));
}

}  // namespace

SampleRing::SampleRing(size_t capacity)
{
    Reset(capacity);
}

void SampleRing::Reset(size_t capacity)
{
    if (capacity == 0)
        capacity = 1;
    if (capacity != capacity_ || times_.empty()) {
        capacity_ = capacity;
        times_.assign(capacity_, 0);
        values_.assign(capacity_, 0.0);
        levels_.clear();
        // Levels up to the first whose block is at least the whole ring.
        for (int level = 1; BlockSize(level - 1) < capacity_; ++level)
            levels_.emplace_back(capacity_ / BlockSize(level) + 2, Block{kInf, -kInf});
    }
    count_ = 0;
    first_ = 0;
    total_ = 0;
}

void SampleRing::Append(int64_t time_us, double value)
{
    if (count_ > 0) {
        const int64_t newest = times_[Slot(total_ - 1)];
        if (time_us < newest)
            time_us = newest;
    }
    const size_t slot = Slot(total_);
    times_[slot] = time_us;
    values_[slot] = value;
    for (size_t l = 0; l < levels_.size(); ++l) {
        const int level = static_cast<int>(l) + 1;
        std::vector<Block>& blocks = levels_[l];
        Block& block = blocks[static_cast<size_t>((total_ >> (kBlockShift * level)) % blocks.size())];
        if ((total_ & (BlockSize(level) - 1)) == 0)
            block = Block{kInf, -kInf};
        if (!std::isnan(value)) {
            if (value < block.min)
                block.min = value;
            if (value > block.max)
                block.max = value;
        }
    }
    ++total_;
    if (count_ < capacity_)
        ++count_;
    else
        ++first_;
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

void SampleRing::Take(int level, uint64_t block, double* min, double* max) const
{
    double lo;
    double hi;
    if (level == 0) {
        lo = hi = values_[Slot(block)];
        if (std::isnan(lo))
            return;
    } else {
        const std::vector<Block>& blocks = levels_[static_cast<size_t>(level - 1)];
        const Block& b = blocks[static_cast<size_t>(block % blocks.size())];
        lo = b.min;
        hi = b.max;
    }
    if (lo < *min)
        *min = lo;
    if (hi > *max)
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
        if (level == top || bUp >= eDown) {
            for (; b < e; b += size)
                Take(level, b / size, min, max);
            return;
        }
        for (; b < bUp; b += size)
            Take(level, b / size, min, max);
        for (; e > eDown; e -= size)
            Take(level, (e - size) / size, min, max);
    }
}

int SampleRing::Decimate(int64_t t0, int64_t t1, int columns, ColumnExtent* out) const
{
    if (t0 >= t1 || columns < 1)
        return -1;
    size_t begin = LowerBound(t0);
    for (int c = 0; c < columns; ++c) {
        const int64_t columnEnd = ColumnStart(t0, t1, columns, c + 1);
        size_t end = begin;
        // Dense columns are found by bisection, sparse ones by a short walk.
        if (end < count_ && TimeAt(end) < columnEnd) {
            size_t step = 1;
            while (end + step < count_ && TimeAt(end + step) < columnEnd)
                step *= 2;
            size_t lo = end + step / 2;
            size_t hi = end + step < count_ ? end + step : count_;
            while (lo < hi) {
                const size_t mid = lo + (hi - lo) / 2;
                if (TimeAt(mid) < columnEnd)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            end = lo;
        }
        ColumnExtent& extent = out[c];
        extent.count = static_cast<uint32_t>(end - begin);
        if (end > begin) {
            Extent(begin, end, &extent.min, &extent.max);
            extent.first = ValueAt(begin);
            extent.last = ValueAt(end - 1);
        } else {
            extent = ColumnExtent{kInf, -kInf, 0, 0, 0};
        }
        begin = end;
    }
    return 0;
}

size_t SampleRing::MemoryBytes() const
{
    size_t bytes = times_.capacity() * sizeof(int64_t) + values_.capacity() * sizeof(double);
    for (const std::vector<Block>& blocks : levels_)
        bytes += blocks.capacity() * sizeof(Block);
    return bytes;
}
