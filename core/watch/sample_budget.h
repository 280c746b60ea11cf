// The bytes that a set of sample rings may hold between them. A ring takes
// its share as it grows and gives it back when it is reset or goes; once
// the budget is spent, rings stop growing and keep their newest samples in
// what they have.
#pragma once

#include <atomic>
#include <cstddef>

// The most rows a watch keeps: beyond this, a serial line could not read
// them at any useful rate, and each still costs its row and its ring.
constexpr int kMaxWatchRows = 10000;

class SampleBudget {
public:
    static constexpr size_t kDefaultBytes = size_t{1} << 30;  // 1 GiB

    explicit SampleBudget(size_t limitBytes = kDefaultBytes) : limit_(limitBytes) {}

    // Takes bytes when they fit under the limit; returns whether it did.
    bool Take(size_t bytes)
    {
        size_t used = used_.load();
        do {
            if (bytes > limit_.load() || used > limit_.load() - bytes)
                return false;
        } while (!used_.compare_exchange_weak(used, used + bytes));
        return true;
    }
    // Takes bytes whether or not they fit: a ring's first few samples.
    void Force(size_t bytes) { used_.fetch_add(bytes); }
    void Give(size_t bytes) { used_.fetch_sub(bytes); }

    // A lower limit leaves what is taken alone and stops further growth.
    void SetLimit(size_t bytes) { limit_.store(bytes); }
    size_t Limit() const { return limit_.load(); }
    size_t Used() const { return used_.load(); }

private:
    std::atomic<size_t> limit_;
    std::atomic<size_t> used_{0};
};
