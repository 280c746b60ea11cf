// The ELF reader's warnings, on standard error, one line each:
//   tavrin-cli COMMAND: FILE: warning: REASON (at offset 0xOFFSET)
// The file name is escaped like every other text taken from outside.
#pragma once

#include <cstdint>

struct ElfWarningReport {
    const char* command;  // "symbols", "dump"
    const char* file;
};

// An ElfWarningSink; context is an ElfWarningReport.
void PrintElfWarning(const char* reason, uint64_t offset, void* context);
