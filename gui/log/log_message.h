// The one way text reaches the log: printf-style formatting into a buffer of
// 1,004 bytes (a longer text is cut at 1,003 characters), appended at the end
// of the log as one run in the given 0x00BBGGRR colour. No line break is
// added: a run without "\n" is continued by the next. Before the main view
// exists, and after it is gone, it does nothing.
#pragma once

#include <cstdint>

#include "protocol/watch_text.h"

void LogMessage(uint32_t colour, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Lets the memory watch's texts (LogRequestLine, ShowReplyText) write to
// the log, each run through LogMessage.
class LogConsoleWatch final : public WatchLog {
public:
    void Append(uint32_t colour, const char* text) override;
};
