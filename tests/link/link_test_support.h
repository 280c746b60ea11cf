// Waiting for a connection's callbacks from a test's thread, with a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "link/connection.h"

// Collects the results of submitted transactions in completion order.
class ResultBox {
public:
    LinkCallback Callback()
    {
        return [this](const LinkResult& r) {
            std::lock_guard<std::mutex> lock(mutex_);
            results_.push_back(r);
            changed_.notify_all();
        };
    }
    // Waits until count results have come, at most timeout. Returns them.
    std::vector<LinkResult> WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return results_.size() >= count; });
        return results_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LinkResult> results_;
};

// One read, waited for.
inline LinkResult ReadNow(Connection& c, uint32_t address, uint32_t size, uint32_t timeoutMs = 1000)
{
    ResultBox box;
    if (c.SubmitRead(address, size, timeoutMs, box.Callback()) != 0)
        return {LinkStatus::PortClosed, {}, 0, 0};
    const std::vector<LinkResult> r = box.WaitFor(1, std::chrono::milliseconds(timeoutMs) * 4 + std::chrono::seconds(5));
    return r.empty() ? LinkResult{LinkStatus::PortClosed, {}, 0, 0} : r.front();
}
