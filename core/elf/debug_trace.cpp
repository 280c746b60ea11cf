/*
 * Formats trace lines and hands each to the sink installed on the calling thread. The sink and its
 * context form one per-thread pair, replaced together, and the context goes to the sink unchanged
 * with each line.
 */
#include "elf/debug_trace.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
// Per thread, so that a test or a command on one thread never sees the
// lines of a load running on another.
thread_local DebugTraceSink t_sink = nullptr;
thread_local void* t_context = nullptr;
}  // namespace

bool DebugTraceActive()
{
    return t_sink != nullptr;
}

void DebugTrace(const char* format, ...)
{
    if (!t_sink)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so the second pass, for a line of 512 characters or more,
    // needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(length) < sizeof line) {
        va_end(again);
        t_sink(line, t_context);
        return;
    }
    std::vector<char> longLine(static_cast<size_t>(length) + 1);
    std::vsnprintf(longLine.data(), longLine.size(), format, again);
    va_end(again);
    t_sink(longLine.data(), t_context);
}

void SetDebugTraceSink(DebugTraceSink sink, void* context, DebugTraceSink* previousSink, void** previousContext)
{
    if (previousSink)
        *previousSink = t_sink;
    if (previousContext)
        *previousContext = t_context;
    t_sink = sink;
    t_context = context;
}
