/*
 * Turns the result of a write, and of the read sent after an unanswered one, into a single
 * verdict, keeping no state. JudgeWrite checks the link status, then the target's reply, then the
 * read-back, and the first stage that went wrong decides. For a bitfield, FieldBits extracts the
 * field from both byte strings, so neighbouring bits don't count.
 */
#include "link/write_policy.h"

namespace {

// The bits of a bitfield, numbered as the debug information numbers them:
// from the least significant bit of the first byte on a little-endian
// target, from the most significant one on a big-endian target. -1 when
// the field does not fit the bytes.
int64_t FieldBits(const std::vector<uint8_t>& bytes, bool bigEndian, uint32_t bitOffset, uint32_t bitSize)
{
    const uint64_t span = (uint64_t{bitOffset} + bitSize + 7) / 8;
    // At most 62 bits keeps the mask shift defined and the result non-negative, so -1 stays free
    // to mean no fit. 62 bits starting at bit 7 span 9 bytes, hence the 128-bit accumulator.
    if (bitSize > 62 || span > 9 || span > bytes.size())
        return -1;
    unsigned __int128 raw = 0;
    for (uint64_t i = 0; i < span; ++i)
        raw = raw << 8 | bytes[bigEndian ? i : span - 1 - i];
    // For offset 5 and size 6 the span is 2 bytes; big-endian shifts by 16 - 5 - 6 = 5.
    const uint32_t shift = bigEndian ? static_cast<uint32_t>(span * 8 - bitOffset - bitSize) : bitOffset;
    return static_cast<int64_t>(static_cast<uint64_t>(raw >> shift) & ((uint64_t{1} << bitSize) - 1));
}

}  // namespace

WriteVerdict JudgeWrite(const WriteResult& w, const std::vector<uint8_t>& written, bool bigEndian, uint32_t bitOffset,
                        uint32_t bitSize)
{
    switch (w.link.status) {
    case LinkStatus::Ok:
        break;
    case LinkStatus::Timeout:
        return w.link.unsent ? WriteVerdict::Unsent : WriteVerdict::NeedsProbe;
    case LinkStatus::Lost:
    case LinkStatus::PortClosed:
        return WriteVerdict::PortGone;
    case LinkStatus::BadFrame:
        return WriteVerdict::WrongLength;
    case LinkStatus::BadChecksum:
        return WriteVerdict::BadChecksum;
    }
    switch (w.reply) {
    case WriteReply::Written:
        break;
    case WriteReply::NotWritable:
    case WriteReply::SizeOutOfRange:
    case WriteReply::Malformed:
        return WriteVerdict::Refused;
    default:
        return WriteVerdict::OtherReply;
    }
    if (!w.readBackDone || w.readBack.status != LinkStatus::Ok)
        return WriteVerdict::ReadBackFailed;
    const std::vector<uint8_t>& now = w.readBack.bytes;
    if (bitSize == 0)
        return now == written ? WriteVerdict::Written : WriteVerdict::NotKept;
    const int64_t held = FieldBits(now, bigEndian, bitOffset, bitSize);
    // Without held >= 0, two fields that don't fit would both give -1 and pass as equal.
    return held >= 0 && held == FieldBits(written, bigEndian, bitOffset, bitSize) ? WriteVerdict::Written
                                                                                 : WriteVerdict::NotKept;
}

ProbeVerdict JudgeProbe(const LinkResult& probe)
{
    if (probe.status == LinkStatus::Lost || probe.status == LinkStatus::PortClosed)
        return ProbeVerdict::PortGone;
    // A reply with a bad checksum still shows that the target answers reads.
    if (probe.status == LinkStatus::Ok || probe.status == LinkStatus::BadChecksum)
        return ProbeVerdict::DoesNotAcceptWrites;
    return ProbeVerdict::NotAnswering;
}
