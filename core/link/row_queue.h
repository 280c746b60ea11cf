// Rows of text on their way to a file descriptor, written by a thread of
// their own, so that whoever hands them over never waits for the reader at
// the other end (a pipe that nobody drains, a slow terminal). At most
// maxBytes of rows wait; a row that finds no room is dropped and counted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class RowQueue {
public:
    RowQueue(int fd, size_t maxBytes);
    ~RowQueue();
    RowQueue(const RowQueue&) = delete;
    RowQueue& operator=(const RowQueue&) = delete;

    // Returns 0, or -1 when the row was dropped: no room, closed, or a
    // write has failed.
    int32_t Push(std::string row);

    // Waits up to timeoutMs for the rows queued to be written, then lets the
    // writer go; rows still waiting then count as dropped. A writer stuck in
    // a write to a reader that never reads is left to end with the process.
    void Close(int timeoutMs);

    uint64_t Written() const;
    uint64_t Dropped() const;
    // errno of the first failed write, 0 if none.
    int Error() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
