// Damage the ELF reader found and stepped around. The outcome of a read does
// not change (what lies outside the file is treated as absent); a warning
// only says what was skipped and where, so that a front end can tell the
// user why a file gave fewer rows or a shorter dump than expected.
#pragma once

#include <cstdint>

// Receives one warning: what was wrong (one line, no line break) and the
// file offset of the structure concerned. reason is valid only during the
// call.
using ElfWarningSink = void (*)(const char* reason, uint64_t offset, void* context);

// Installs sink (nullptr: warnings are dropped again) for the calling thread
// and returns the previous one through previousSink/previousContext when
// they are given, so that a caller can put it back.
void SetElfWarningSink(ElfWarningSink sink, void* context, ElfWarningSink* previousSink = nullptr,
                       void** previousContext = nullptr);

// printf-style; formats the reason and forwards it to the calling thread's
// sink, or does nothing at all when none is installed.
void ElfWarning(uint64_t offset, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Installs a sink for the lifetime of the object and puts the previous one
// back afterwards.
class ScopedElfWarningSink {
public:
    ScopedElfWarningSink(ElfWarningSink sink, void* context)
    {
        SetElfWarningSink(sink, context, &previousSink_, &previousContext_);
    }
    ~ScopedElfWarningSink() { SetElfWarningSink(previousSink_, previousContext_); }
    ScopedElfWarningSink(const ScopedElfWarningSink&) = delete;
    ScopedElfWarningSink& operator=(const ScopedElfWarningSink&) = delete;

private:
    ElfWarningSink previousSink_ = nullptr;
    void* previousContext_ = nullptr;
};
