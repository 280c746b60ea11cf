// The log texts of the memory watch: the blue request line and the red value
// of a read-memory reply. The GUI's log and the command-line tool both print
// exactly these runs, so they are produced here once.
#pragma once

#include <cstdint>

// Colours as the log stores them, 0x00BBGGRR.
constexpr uint32_t LOG_BLUE = 0x00FF0000;
constexpr uint32_t LOG_RED = 0x000000FF;

// The longest text one log run may carry; longer texts are cut.
constexpr int LOG_TEXT_MAX = 1003;

// Receives one coloured run of text; no line break is added between runs.
class WatchLog {
public:
    virtual void Append(uint32_t colour, const char* text) = 0;

protected:
    ~WatchLog() = default;
};

// "%s(%d) = 0x%08X" in blue, without a line break; the whole 32-bit size is
// shown even though only its low 16 bits are requested. A long name is cut so
// that the run, size and address included, stays within LOG_TEXT_MAX
// characters.
void LogRequestLine(WatchLog& log, const char* name, int32_t size, uint32_t address);

// Presents a completed frame. Only read-memory replies (command 0x8002, at
// least 4 payload bytes) show anything: 1, 2 or 4 data bytes as one red value
// and a line break, any other count as a red value list, eight per line.
// Returns true when the frame was a read-memory reply that was shown.
bool ShowReplyText(WatchLog& log, const uint8_t* payload, int32_t length);
