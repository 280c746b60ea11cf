#include "elf/elf_warnings.h"

#include <cstdarg>
#include <cstdio>

namespace {
// Per thread, like the trace sink: a load on one thread never reports to
// another thread's sink.
thread_local ElfWarningSink t_sink = nullptr;
thread_local void* t_context = nullptr;
}  // namespace

void SetElfWarningSink(ElfWarningSink sink, void* context, ElfWarningSink* previousSink, void** previousContext)
{
    if (previousSink)
        *previousSink = t_sink;
    if (previousContext)
        *previousContext = t_context;
    t_sink = sink;
    t_context = context;
}

void ElfWarning(uint64_t offset, const char* format, ...)
{
    if (!t_sink)
        return;
    // Reasons are short texts of our own with numbers in them; a longer one
    // is cut rather than allocated.
    char reason[256];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    if (length < 0)
        return;
    t_sink(reason, offset, t_context);
}
