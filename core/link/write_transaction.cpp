/*
 * Builds a write request, queues it and, on demand, chains a read of the same range to it. The
 * outcome travels through nested callbacks: the write's reply becomes a WriteResult, the read-back
 * is added to it, and only then does the caller's callback run.
 */
#include "link/write_transaction.h"

#include <utility>

const char* CheckWrite(uint32_t address, uint32_t count)
{
    if (count == 0)
        return "a write needs at least one byte";
    if (count > static_cast<uint32_t>(MAX_WRITE_DATA))
        return "one write takes at most 504 bytes";
    // The sum is taken in 64 bits because 32 would wrap: 4 bytes at 0xFFFFFFFC end exactly at the
    // top and pass, 5 are refused.
    if (uint64_t{address} + count > (uint64_t{1} << 32))
        return "the range runs past the top of the address space";
    return nullptr;
}

LinkRequest WriteRequest(uint32_t address, const uint8_t* bytes, uint32_t count)
{
    LinkRequest r;
    r.frame.resize(MAX_WRITE_REQUEST_SIZE);
    const int length = BuildWriteMemoryRequest(address, bytes, static_cast<int>(count), r.frame.data(),
                                               static_cast<int>(r.frame.size()));
    // Cuts the buffer to the built length; a failed build leaves an empty frame.
    r.frame.resize(length > 0 ? static_cast<size_t>(length) : 0);
    r.replyCommand = REPLY_WRITE_MEMORY;
    r.replyPayloadLength = WRITE_REPLY_PAYLOAD;
    r.address = address;
    return r;
}

WriteResult InterpretWrite(const LinkResult& result)
{
    WriteResult w;
    w.link = result;
    // The connection hands over the payload from byte 4 on: the status.
    if (result.status == LinkStatus::Ok && result.bytes.size() == 1)
        w.reply = WriteStatusReply(result.bytes[0]);
    return w;
}

int32_t SubmitWrite(Connection& connection, uint32_t address, const uint8_t* bytes, uint32_t count,
                    uint32_t timeoutMs, WriteCallback done, bool readBack)
{
    if (CheckWrite(address, count))
        return -1;
    std::vector<LinkRequest> requests;
    requests.push_back(WriteRequest(address, bytes, count));
    // The connection is captured by reference, so it must outlive this callback. The caller's
    // bytes are not captured.
    auto written = [&connection, address, count, timeoutMs, readBack, done = std::move(done)](const LinkResult& r) {
        WriteResult w = InterpretWrite(r);
        if (!readBack || w.link.status != LinkStatus::Ok || w.reply != WriteReply::Written) {
            done(w);
            return;
        }
        w.readBackDone = true;
        // Submit may be called from a callback; after a Close it refuses,
        // and the read-back then counts as closed.
        auto read = [w, done](const LinkResult& back) mutable {
            w.readBack = back;
            done(w);
        };
        // A refused read never reaches its callback, so done has to be called here.
        if (connection.SubmitRead(address, count, timeoutMs, read) != 0) {
            w.readBack.status = LinkStatus::PortClosed;
            done(w);
        }
    };
    return connection.Submit(std::move(requests), timeoutMs, std::move(written));
}
