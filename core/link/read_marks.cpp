/*
 * Prints the outcome of one read to a WatchLog. For Ok and BadChecksum it rebuilds the reply's
 * payload and lets ShowReplyText write it; the bad one passes through HoldLastRun, which slips the
 * mark in before the last line break. The other outcomes get only a red mark and a line break.
 */
#include "link/read_marks.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Passes runs through, holding the last one back so that a mark can go in
// front of its final line break.
class HoldLastRun final : public WatchLog {
public:
    explicit HoldLastRun(WatchLog& out) : out_(out) {}
    void Append(uint32_t colour, const char* text) override
    {
        if (held_)
            out_.Append(colour_, text_.c_str());
        colour_ = colour;
        // Copied, because the text is written only at the next Append or in FinishWithMark.
        text_ = text;
        held_ = true;
    }
    void FinishWithMark(const char* mark)
    {
        if (!held_) {
            out_.Append(LOG_RED, mark);
            return;
        }
        // A last run of "12\n" goes out as "12", the mark, then "\n" in the run's own colour. A
        // run that is only "\n" leaves no text to write before the mark.
        const bool breakAtEnd = !text_.empty() && text_.back() == '\n';
        if (breakAtEnd)
            text_.pop_back();
        if (!text_.empty())
            out_.Append(colour_, text_.c_str());
        out_.Append(LOG_RED, mark);
        if (breakAtEnd)
            out_.Append(colour_, "\n");
    }

private:
    WatchLog& out_;
    uint32_t colour_ = LOG_RED;
    std::string text_;
    bool held_ = false;
};

// Puts two 16-bit little-endian fields, the reply code and the requested size, before the data: a
// size of 0x0104 is stored as 04 01.
std::vector<uint8_t> ReplyPayload(const LinkResult& r, uint32_t size)
{
    std::vector<uint8_t> payload(4 + r.bytes.size());
    payload[0] = static_cast<uint8_t>(REPLY_READ_MEMORY);
    payload[1] = static_cast<uint8_t>(REPLY_READ_MEMORY >> 8);
    payload[2] = static_cast<uint8_t>(size);
    payload[3] = static_cast<uint8_t>(size >> 8);
    if (!r.bytes.empty())
        std::memcpy(payload.data() + 4, r.bytes.data(), r.bytes.size());
    return payload;
}

}  // namespace

bool ShowReadResult(WatchLog& log, const LinkResult& r, uint32_t size)
{
    if (r.status == LinkStatus::Ok) {
        const std::vector<uint8_t> payload = ReplyPayload(r, size);
        ShowReplyText(log, payload.data(), static_cast<int32_t>(payload.size()));
        return true;
    }
    if (r.status == LinkStatus::BadChecksum) {
        const std::vector<uint8_t> payload = ReplyPayload(r, size);
        HoldLastRun held(log);
        ShowReplyText(held, payload.data(), static_cast<int32_t>(payload.size()));
        held.FinishWithMark(MARK_BAD_CHECKSUM);
        return false;
    }
    log.Append(LOG_RED, r.status == LinkStatus::BadFrame ? MARK_WRONG_LENGTH : MARK_NO_REPLY);
    log.Append(LOG_RED, "\n");
    return false;
}

void ShowReadNotSent(WatchLog& log, const char* why)
{
    if (why == nullptr) {
        log.Append(LOG_RED, MARK_PORT_NOT_OPEN);
    } else {
        const std::string text = std::string(" (") + why + ")";
        log.Append(LOG_RED, text.c_str());
    }
    log.Append(LOG_RED, "\n");
}
