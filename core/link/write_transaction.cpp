#include "link/write_transaction.h"

#include <utility>

const char* CheckWrite(uint32_t address, uint32_t count)
{
    if (count == 0)
        return "a write needs at least one byte";
    if (count > static_cast<uint32_t>(MAX_WRITE_DATA))
        return "one write takes at most 504 bytes";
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
    r.frame.resize(length > 0 ? static_cast<size_t>(length) : 0);
    r.replyCommand = REPLY_WRITE_MEMORY;
    r.replyPayloadLength = WRITE_REPLY_PAYLOAD;
    return r;
}

WriteResult InterpretWrite(const LinkResult& result)
{
    WriteResult w{result, WriteReply::NotAWriteReply};
    // The connection hands over the payload from byte 4 on: the status.
    if (result.status == LinkStatus::Ok && result.bytes.size() == 1)
        w.reply = WriteStatusReply(result.bytes[0]);
    return w;
}

int32_t SubmitWrite(Connection& connection, uint32_t address, const uint8_t* bytes, uint32_t count,
                    uint32_t timeoutMs, WriteCallback done)
{
    if (CheckWrite(address, count))
        return -1;
    std::vector<LinkRequest> requests;
    requests.push_back(WriteRequest(address, bytes, count));
    return connection.Submit(std::move(requests), timeoutMs,
                             [done = std::move(done)](const LinkResult& r) { done(InterpretWrite(r)); });
}
