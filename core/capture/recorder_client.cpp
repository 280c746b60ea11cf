/*
 * Makes blocking calls out of the connection's callback-style reads and writes, and builds the
 * steps of a capture on them. Read and Write submit a request whose callback fills a shared Slot,
 * wait on that slot, and map the outcome to a CaptureFailure with a sentence in *why; the public
 * methods all go through these two. A caller first gets the declared part with ReadDeclared,
 * passes it to Arm, polls ReadStatus until the recorder is done, then hands that status and the
 * same tag to Upload. Nothing about a capture is kept in the client between calls.
 */
#include "capture/recorder_client.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "link/write_transaction.h"

namespace L = recorder_layout;

namespace {

// One result filled in on the connection's thread, awaited on the caller's.
// Shared, so that a caller that stops waiting leaves the callback a live
// place to write to.
template <class Result>
struct Slot {
    // Guards result, which one thread sets and another reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Result> result;

    // Setting the result under the lock means a waiter cannot miss it between its test and going
    // to sleep.
    void Put(const Result& r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        result = r;
        changed.notify_all();
    }

    // Empty when stop said so first.
    std::optional<Result> Wait(const std::function<bool()>& stop)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Nothing signals a stop, so the wait wakes at least every 50 ms to ask for it. The result
        // is tested first, so a reply already in wins over a stop. stop runs with the mutex held
        // and delays Put for as long as it takes; without a stop the wait ends only with a result.
        while (!result && !(stop && stop()))
            changed.wait_for(lock, std::chrono::milliseconds(50));
        return result;
    }
};

// For a status other than Ok only: a closed or lost port is told apart, and every other status
// counts as no answer.
CaptureFailure LinkFailure(const LinkResult& r, std::string* why)
{
    *why = LinkStatusText(r.status);
    return r.status == LinkStatus::PortClosed || r.status == LinkStatus::Lost ? CaptureFailure::PortLost
                                                                              : CaptureFailure::NoAnswer;
}

// Lowest byte first, as the block is little-endian: 0x12345601 goes out as 01 56 34 12.
std::vector<uint8_t> Word(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

}  // namespace

RecorderClient::RecorderClient(Connection& link, uint32_t timeoutMs, std::function<bool()> stop)
    : link_(link), timeoutMs_(timeoutMs), stop_(std::move(stop))
{
}

// *bytes is replaced only on success; on any failure it keeps what it held.
CaptureFailure RecorderClient::Read(uint32_t address, uint32_t size, std::vector<uint8_t>* bytes, std::string* why)
{
    if (const char* bad = CheckRead(address, size)) {
        *why = bad;
        return CaptureFailure::Incomplete;
    }
    auto slot = std::make_shared<Slot<LinkResult>>();
    if (link_.SubmitRead(address, size, timeoutMs_, [slot](const LinkResult& r) { slot->Put(r); }) != 0) {
        *why = "the port is not open";
        return CaptureFailure::PortLost;
    }
    // Giving up here does not withdraw the request. A late reply still lands in the slot, which
    // the callback keeps alive, and is dropped with it.
    const std::optional<LinkResult> r = slot->Wait(stop_);
    if (!r) {
        *why = "stopped";
        return CaptureFailure::Stopped;
    }
    if (r->status != LinkStatus::Ok)
        return LinkFailure(*r, why);
    *bytes = r->bytes;
    return CaptureFailure::None;
}

CaptureFailure RecorderClient::Write(uint32_t address, const std::vector<uint8_t>& bytes, std::string* why)
{
    auto slot = std::make_shared<Slot<WriteResult>>();
    if (SubmitWrite(link_, address, bytes.data(), static_cast<uint32_t>(bytes.size()), timeoutMs_,
                    [slot](const WriteResult& r) { slot->Put(r); }) != 0) {
        *why = "the port is not open";
        return CaptureFailure::PortLost;
    }
    const std::optional<WriteResult> r = slot->Wait(stop_);
    // Stopped says only that the wait ended: the bytes may still reach the target, so its block
    // may have changed.
    if (!r) {
        *why = "stopped";
        return CaptureFailure::Stopped;
    }
    // The link's status is judged before the reply, which tells something about the target only
    // when an answer came back.
    if (r->link.status != LinkStatus::Ok)
        return LinkFailure(r->link, why);
    if (r->reply != WriteReply::Written) {
        *why = std::string("the target refused the write to the recorder's block (") + WriteReplyText(r->reply) + ")";
        return CaptureFailure::Refused;
    }
    return CaptureFailure::None;
}

CaptureFailure RecorderClient::ReadDeclared(uint32_t blockAddress, RecorderDeclared* declared, std::string* why)
{
    std::vector<uint8_t> bytes;
    const CaptureFailure f = Read(blockAddress, L::DECLARED_SIZE, &bytes, why);
    if (f != CaptureFailure::None)
        return f;
    if (ParseDeclared(bytes.data(), bytes.size(), blockAddress, declared, why) != 0)
        return CaptureFailure::Invalid;
    return CaptureFailure::None;
}

CaptureFailure RecorderClient::Arm(const RecorderDeclared& declared, const CaptureSettings& settings, uint32_t tag,
                                   std::string* why)
{
    // The settings must be in place before the arm word, which starts the recorder on them. If
    // this write fails the arm word is not sent.
    const CaptureFailure f = Write(declared.blockAddress + L::SETTINGS_AT, EncodeSettings(settings), why);
    if (f != CaptureFailure::None)
        return f;
    return Write(declared.blockAddress + L::CONTROL_AT, Word(ArmWord(tag)), why);
}

CaptureFailure RecorderClient::Stop(const RecorderDeclared& declared, std::string* why)
{
    return Write(declared.blockAddress + L::CONTROL_AT, Word(StopWord()), why);
}

CaptureFailure RecorderClient::ReadStatus(const RecorderDeclared& declared, RecorderStatus* status, std::string* why)
{
    std::vector<uint8_t> bytes;
    // The control word (at 112) lies directly before the status (at 116), so one request of 4 + 28
    // bytes fetches both.
    const CaptureFailure f = Read(declared.blockAddress + L::CONTROL_AT, 4 + L::STATUS_SIZE, &bytes, why);
    if (f != CaptureFailure::None)
        return f;
    *status = ParseStatus(bytes.data() + 4);
    // Set after the parse, because that assignment replaces the whole struct.
    status->control = static_cast<uint32_t>(LoadLittle(bytes.data(), 4));
    return CaptureFailure::None;
}

CaptureFailure RecorderClient::Upload(const RecorderDeclared& declared, const CaptureSettings& settings,
                                      const RecorderStatus& status, uint32_t tag, Capture* capture, std::string* why,
                                      const std::function<void(uint64_t, uint64_t)>& progress)
{
    *why = CheckWhole(settings, declared, status, tag);
    // No sample is read unless the status already proves the capture whole.
    if (!why->empty())
        return CaptureFailure::Incomplete;
    const std::vector<ByteRange> ranges = UploadRanges(declared, status);
    uint64_t total = 0;
    for (const ByteRange& r : ranges)
        total += r.size;
    std::vector<uint8_t> samples;
    samples.reserve(total);
    // Piece by piece, so that progress shows and a stop is seen between
    // pieces; each piece is the largest one reply carries.
    for (const ByteRange& r : ranges) {
        for (uint32_t done = 0; done < r.size;) {
            // The remainder of the current range caps the piece, so a read never runs over the end
            // of one range into bytes out of order.
            const uint32_t piece = std::min<uint32_t>(r.size - done, LINK_MAX_PIECE * 8);
            std::vector<uint8_t> bytes;
            const CaptureFailure f = Read(r.address + done, piece, &bytes, why);
            // A stop comes through here too, so *why then reads "the upload failed: stopped" while
            // the code stays Stopped.
            if (f != CaptureFailure::None) {
                *why = "the upload failed: " + *why;
                return f;
            }
            samples.insert(samples.end(), bytes.begin(), bytes.end());
            done += piece;
            if (progress)
                progress(samples.size(), total);
        }
    }
    RecorderStatus after;
    const CaptureFailure f = ReadStatus(declared, &after, why);
    if (f != CaptureFailure::None) {
        *why = "the status after the upload could not be read: " + *why;
        return f;
    }
    // Compares every field, the control word included, so a command written but not yet taken by
    // the recorder also spoils the capture. The samples may then mix old and new data.
    if (!(after == status)) {
        *why = after.armTag != status.armTag ? "the recorder was armed again by another client during the upload"
                                             : "the recorder changed during the upload";
        return CaptureFailure::Incomplete;
    }
    // *capture is touched only from here on; a failed upload leaves it as it was.
    capture->settings = settings;
    capture->declared = declared;
    capture->status = status;
    capture->samples = std::move(samples);
    capture->sampleSize = status.sampleSize;
    // At most capacity - 1, so the sample exists in a whole capture: 1000 samples at 50% put the
    // trigger at index 499.
    capture->triggerSample = PreTriggerSamples(status.capacity, settings.prePercent);
    const size_t t = capture->triggerSample;
    // Only auto mode captures without a trigger. An edge at the first sample
    // cannot be judged: the sample before it is not in the buffer.
    const bool edge = settings.op == TriggerOp::Rises || settings.op == TriggerOp::Falls ||
                      settings.op == TriggerOp::Changes;
    // Single and normal mode count as triggered without a test. Auto mode tests the sample at the
    // trigger's place again, since the status words alone do not tell a timeout from a trigger
    // here.
    capture->triggerMet = settings.mode != RecorderMode::Auto || (edge && t == 0) ||
                          MeetsTrigger(settings, capture->Sample(t), t > 0 ? capture->Sample(t - 1) : nullptr);
    return CaptureFailure::None;
}
