/*
 * Passes rows from Push to a detached thread that writes them to a descriptor. Run takes waiting
 * rows in batches and writes them with the mutex released, so Push does not wait for the write.
 * The mutex guards rows, bytes, writingRows and closing, while the counters and the error are
 * atomics that can be read without it.
 */
#include "link/row_queue.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

constexpr size_t BATCH_BYTES = 64 * 1024;

}  // namespace

struct RowQueue::State {
    int fd;
    size_t maxBytes;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> rows;
    // Counts the waiting rows and the batch being written; Run subtracts a batch only after its
    // write, so maxBytes covers both.
    size_t bytes = 0;
    size_t writingRows = 0;  // rows the writer took and is writing
    bool closing = false;
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<int> error{0};

    // Returns 0, or -1 with error set.
    int WriteAll(const std::string& row)
    {
        size_t done = 0;
        while (done < row.size()) {
            const ssize_t n = ::write(fd, row.data() + done, row.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // For a non-blocking descriptor that is full: wait up to 100 ms for room, then let
                // the next write tell how things stand.
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            error.store(n < 0 ? errno : EIO);
            return -1;
        }
        return 0;
    }

    // Rows that queued up while the last write went out leave in one write:
    // a sampler's batch of rows costs one system call, not one a row.
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        std::string batch;
        for (;;) {
            changed.wait(lock, [&] { return !rows.empty() || closing; });
            if (rows.empty())
                return;
            batch.clear();
            size_t taken = 0;
            // The first row is taken whatever its size, or one above BATCH_BYTES would never
            // leave. Rows of 40000 and 30000 bytes exceed 65536 together and go in two batches.
            while (!rows.empty() && (taken == 0 || batch.size() + rows.front().size() <= BATCH_BYTES)) {
                batch += rows.front();
                rows.pop_front();
                ++taken;
            }
            writingRows = taken;
            lock.unlock();
            // After an error the remaining rows are still taken, but only to be counted as
            // dropped.
            const int status = error.load() == 0 ? WriteAll(batch) : -1;
            lock.lock();
            writingRows = 0;
            bytes -= batch.size();
            if (closing)
                ;  // Close gave up on these rows and counted them
            else if (status == 0)
                written.fetch_add(taken);
            else
                dropped.fetch_add(taken);
            changed.notify_all();
        }
    }
};

RowQueue::RowQueue(int fd, size_t maxBytes) : state_(std::make_shared<State>())
{
    state_->fd = fd;
    state_->maxBytes = maxBytes;
    // The thread keeps the state alive: Close may leave it behind.
    std::thread([state = state_] { state->Run(); }).detach();
}

RowQueue::~RowQueue()
{
    // Does not wait: rows not yet written count as dropped. After an earlier Close this does
    // nothing.
    Close(0);
}

int32_t RowQueue::Push(std::string row)
{
    State& s = *state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.closing || s.error.load() != 0 || s.bytes + row.size() > s.maxBytes) {
        s.dropped.fetch_add(1);
        return -1;
    }
    s.bytes += row.size();
    s.rows.push_back(std::move(row));
    s.changed.notify_all();
    return 0;
}

void RowQueue::Close(int timeoutMs)
{
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.closing)
        return;
    s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.rows.empty() && s.writingRows == 0; });
    // A batch still being written counts as dropped in full. Setting closing under the same lock
    // keeps Run from counting it again.
    s.dropped.fetch_add(s.rows.size() + s.writingRows);
    s.rows.clear();
    s.closing = true;
    s.changed.notify_all();
}

uint64_t RowQueue::Written() const
{
    return state_->written.load();
}

uint64_t RowQueue::Dropped() const
{
    return state_->dropped.load();
}

int RowQueue::Error() const
{
    return state_->error.load();
}
