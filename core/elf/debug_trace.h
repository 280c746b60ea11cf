// The diagnostic trace. The ELF reader describes every structure it walks
// through DebugTrace, one call per line. By default the lines are discarded
// without being formatted; installing a sink makes them visible (the
// `tavrin-cli dump` command, tests, the fuzzer).
#pragma once

// Receives one formatted line, without a line break of its own (a few fixed
// texts end in "\n" themselves). line is valid only during the call.
using DebugTraceSink = void (*)(const char* line, void* context);

// printf-style; formats and forwards one line to the installed sink, or does
// nothing at all when none is installed.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True while a sink is installed on the calling thread. Steps whose only
// effect is trace output may skip their work when it is false.
bool DebugTraceActive();

// Installs sink (nullptr: discard again) for the calling thread and returns
// the previous one through previousSink/previousContext when they are given,
// so that a caller can put it back.
void SetDebugTraceSink(DebugTraceSink sink, void* context,
                       DebugTraceSink* previousSink = nullptr, void** previousContext = nullptr);
