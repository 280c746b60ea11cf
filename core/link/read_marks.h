// How the log and tavrin-cli read present the outcome of one read behind
// its request line (LogRequestLine): a reply that checked out in the watch's
// usual texts and colours, anything else with a red mark.
#pragma once

#include <cstdint>

#include "link/connection.h"
#include "protocol/watch_text.h"

constexpr const char MARK_NO_REPLY[] = " (no reply)";
constexpr const char MARK_PORT_NOT_OPEN[] = " (port not open)";
constexpr const char MARK_BAD_CHECKSUM[] = " (bad checksum)";
constexpr const char MARK_WRONG_LENGTH[] = " (wrong length)";

// Writes the result of a read of size bytes. Ok: the value exactly as
// ShowReplyText shows it. BadChecksum: the same text with MARK_BAD_CHECKSUM
// before its final line break. BadFrame (no reply in time, but a reply of
// another length came): MARK_WRONG_LENGTH and a line break, in red. Any
// other status: MARK_NO_REPLY and a line break, in red.
// Returns false when a mark was written.
bool ShowReadResult(WatchLog& log, const LinkResult& result, uint32_t size);

// A read that was never sent: MARK_PORT_NOT_OPEN, or " (" why ")" for a
// size CheckRead refuses; then a line break, in red.
void ShowReadNotSent(WatchLog& log, const char* why);
