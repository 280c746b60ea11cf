// What tavrin-cli's link commands share while they talk to the target: Ctrl+C
// and SIGTERM noted instead of ending the program, so that a command can end
// cleanly, and the connection's results, filled in on its receive thread and
// awaited on the command's thread until one of those signals comes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "link/connection.h"

// Installs handlers for SIGINT and SIGTERM that only set the flag below.
void CatchStopSignals();
bool StopRequested();

// Results of count requests, each filled in once by its callback.
template <class Result>
class PendingResults {
public:
    explicit PendingResults(size_t count) : results_(count) {}

    // The callback for request i; it may run on any thread.
    std::function<void(const Result&)> Filler(size_t i)
    {
        return [this, i](const Result& r) {
            std::lock_guard<std::mutex> lock(mutex_);
            results_[i] = r;
            changed_.notify_all();
        };
    }

    // Empty when a stop signal came first.
    std::optional<Result> Wait(size_t i)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A signal cannot notify the condition, so look at the flag now and then.
        while (!results_[i] && !StopRequested())
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        return results_[i];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<Result>> results_;
};

// Runs submit(callback) and waits for its one result. Empty when submit
// refused or a stop signal came first; the connection is closed then, which
// completes the request before the callback's state goes.
template <class Result, class Submit>
std::optional<Result> AwaitOne(Connection& link, Submit submit)
{
    PendingResults<Result> pending(1);
    if (submit(pending.Filler(0)) != 0)
        return std::nullopt;
    std::optional<Result> result = pending.Wait(0);
    if (!result)
        link.Close();
    return result;
}
