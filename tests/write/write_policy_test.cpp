// The one judgement of a write that tavrin-cli write and the Watch window
// share: each outcome of the transaction, and a bitfield read back with
// its neighbours moved by the firmware.
#include <gtest/gtest.h>

#include "link/write_policy.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the report of one write transaction. The defaults describe an accepted write with an
// empty read-back, so the rows for a lost port or a bad frame carry reply Written although the
// link failed. JudgeWrite must therefore not take the reply alone as success.
WriteResult Result(LinkStatus status, WriteReply reply = WriteReply::Written, Bytes readBack = {},
                   LinkStatus readBackStatus = LinkStatus::Ok, bool unsent = false)
{
    WriteResult w;
    w.link.status = status;
    w.link.unsent = unsent;
    w.reply = reply;
    // Set only for an acknowledged write. After a timeout it stays false, so the default Ok in
    // readBack.status says nothing about the value in memory.
    w.readBackDone = status == LinkStatus::Ok && reply == WriteReply::Written;
    w.readBack.status = readBackStatus;
    w.readBack.bytes = std::move(readBack);
    return w;
}

struct VerdictCase {
    const char* name;
    WriteResult result;
    Bytes written;
    bool bigEndian;
    // Place of the field within written; a bitSize of 0 compares the bytes whole.
    uint32_t bitOffset, bitSize;
    WriteVerdict verdict;
};

TEST(WritePolicy, EveryOutcomeHasOneVerdict)
{
    const Bytes two = {0x34, 0x12};
    // A Timeout is split by unsent: Unsent when it is set, NeedsProbe when it is not. In the
    // little-endian field rows, 0x02A0 shifted right by 4 and masked with 0x3F is 0x2A; the
    // read-back 0xF2AF also gives 0x2A and counts as kept, while 0x02B0 gives 0x2B and does not.
    // In the big-endian rows the field is the low four bits of byte 0 followed by the top two of
    // byte 1: 0A 80 and 0A 8F both give 101010, but 0B 80 gives 101110.
    const std::vector<VerdictCase> cases = {
        {"kept", Result(LinkStatus::Ok, WriteReply::Written, two), two, false, 0, 0, WriteVerdict::Written},
        {"not kept", Result(LinkStatus::Ok, WriteReply::Written, {0x35, 0x12}), two, false, 0, 0,
         WriteVerdict::NotKept},
        {"read-back of another length", Result(LinkStatus::Ok, WriteReply::Written, {0x34}), two, false, 0, 0,
         WriteVerdict::NotKept},
        {"read-back timed out", Result(LinkStatus::Ok, WriteReply::Written, {}, LinkStatus::Timeout), two, false, 0,
         0, WriteVerdict::ReadBackFailed},
        {"barrier unanswered", Result(LinkStatus::Timeout, WriteReply::NotAWriteReply, {}, LinkStatus::Ok, true), two,
         false, 0, 0, WriteVerdict::Unsent},
        {"no reply", Result(LinkStatus::Timeout, WriteReply::NotAWriteReply), two, false, 0, 0,
         WriteVerdict::NeedsProbe},
        {"lost", Result(LinkStatus::Lost), two, false, 0, 0, WriteVerdict::PortGone},
        {"closed", Result(LinkStatus::PortClosed), two, false, 0, 0, WriteVerdict::PortGone},
        {"wrong length", Result(LinkStatus::BadFrame), two, false, 0, 0, WriteVerdict::WrongLength},
        {"bad checksum", Result(LinkStatus::BadChecksum), two, false, 0, 0, WriteVerdict::BadChecksum},
        {"not writable", Result(LinkStatus::Ok, WriteReply::NotWritable), two, false, 0, 0, WriteVerdict::Refused},
        {"size out of range", Result(LinkStatus::Ok, WriteReply::SizeOutOfRange), two, false, 0, 0,
         WriteVerdict::Refused},
        {"malformed", Result(LinkStatus::Ok, WriteReply::Malformed), two, false, 0, 0, WriteVerdict::Refused},
        {"not a write reply", Result(LinkStatus::Ok, WriteReply::NotAWriteReply), two, false, 0, 0,
         WriteVerdict::OtherReply},
        // Bits 4..9 written as 0b101010 on a little-endian target; the
        // firmware moved bits 0..3 and 10..15 meanwhile.
        {"bitfield kept, neighbours moved", Result(LinkStatus::Ok, WriteReply::Written, {0xAF, 0xF2}), {0xA0, 0x02},
         false, 4, 6, WriteVerdict::Written},
        {"bitfield not kept", Result(LinkStatus::Ok, WriteReply::Written, {0xB0, 0x02}), {0xA0, 0x02}, false, 4, 6,
         WriteVerdict::NotKept},
        // The same field on a big-endian target: its bits count from the
        // most significant bit of the first byte.
        {"big-endian bitfield kept", Result(LinkStatus::Ok, WriteReply::Written, {0x0A, 0x8F}), {0x0A, 0x80}, true,
         4, 6, WriteVerdict::Written},
        {"big-endian bitfield not kept", Result(LinkStatus::Ok, WriteReply::Written, {0x0B, 0x80}), {0x0A, 0x80},
         true, 4, 6, WriteVerdict::NotKept},
    };
    for (const VerdictCase& c : cases)
        EXPECT_EQ(JudgeWrite(c.result, c.written, c.bigEndian, c.bitOffset, c.bitSize), c.verdict) << c.name;
}

TEST(WritePolicy, TheProbeTellsASilentTargetFromOneThatIgnoresWrites)
{
    // A reply with a bad checksum still shows that the target answers, so it is judged like Ok,
    // whereas a bad frame is judged like silence. Lost and PortClosed say nothing about the target
    // and get a verdict of their own.
    const struct {
        LinkStatus status;
        ProbeVerdict verdict;
    } cases[] = {
        {LinkStatus::Ok, ProbeVerdict::DoesNotAcceptWrites},
        {LinkStatus::BadChecksum, ProbeVerdict::DoesNotAcceptWrites},
        {LinkStatus::Timeout, ProbeVerdict::NotAnswering},
        {LinkStatus::BadFrame, ProbeVerdict::NotAnswering},
        {LinkStatus::Lost, ProbeVerdict::PortGone},
        {LinkStatus::PortClosed, ProbeVerdict::PortGone},
    };
    for (const auto& c : cases) {
        LinkResult probe;
        probe.status = c.status;
        EXPECT_EQ(JudgeProbe(probe), c.verdict) << LinkStatusText(c.status);
    }
}

}  // namespace
