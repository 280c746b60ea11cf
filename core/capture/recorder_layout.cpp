/*
 * Translates the recorder's state and error bytes into text, and trigger operators to and from
 * their command-line words. Both operator directions search one table, kOps, so a word that is
 * printed also parses back. The text returned is static and must not be freed, and an unknown code
 * gets a fallback text, not null.
 */
#include "capture/recorder_layout.h"

#include <cstring>

const char* RecorderStateText(uint8_t state)
{
    // Indexed by the state byte, so the order must follow RecorderState; byte 4 gives "done", and
    // 6 falls outside the table.
    static const char* const names[] = {"idle", "armed", "filling", "triggered", "done", "invalid"};
    return state < sizeof names / sizeof names[0] ? names[state] : "unknown state";
}

const char* RecorderErrorText(uint8_t error)
{
    switch (error) {
    case 0: return "no error";
    case 1: return "the number of channels is not 1 to 8";
    case 2: return "a channel's size is not 1, 2, 4 or 8";
    case 3: return "a channel's type is unknown, or a float of fewer than 4 bytes";
    case 4: return "a channel lies outside the RAM, or is not aligned to its size";
    case 5: return "the decimation is not 1 to 65535";
    case 6: return "the pre-trigger share is above 100%";
    case 7: return "the mode is unknown";
    case 8: return "the trigger channel does not exist";
    case 9: return "the trigger operator is unknown, or a change on a float channel";
    case 10: return "the trigger value does not fit the trigger channel";
    case 11: return "auto mode with a timeout of 0";
    case 12: return "the buffer holds no sample";
    case 13: return "an unknown command";
    default: return "an unknown error";
    }
}

namespace {

struct OpWord {
    TriggerOp op;
    const char* word;
};

// An operator without a row prints as "?" and cannot be parsed. The first match wins, so words
// must differ.
const OpWord kOps[] = {
    {TriggerOp::Eq, "=="},      {TriggerOp::Ne, "!="},      {TriggerOp::Gt, ">"},
    {TriggerOp::Ge, ">="},      {TriggerOp::Lt, "<"},       {TriggerOp::Le, "<="},
    {TriggerOp::Rises, "rises"}, {TriggerOp::Falls, "falls"}, {TriggerOp::Changes, "changes"},
    {TriggerOp::AllSet, "all-set"}, {TriggerOp::AllClear, "all-clear"},
};

}  // namespace

const char* TriggerOpWord(TriggerOp op)
{
    for (const OpWord& o : kOps) {
        if (o.op == op)
            return o.word;
    }
    return "?";
}

int ParseTriggerOp(const char* word, TriggerOp* op)
{
    for (const OpWord& o : kOps) {
        if (std::strcmp(o.word, word) == 0) {
            *op = o.op;
            return 0;
        }
    }
    // *op is left alone. The match is exact, so "Rises" is refused.
    return -1;
}
