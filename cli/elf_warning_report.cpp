/*
 * Turns each reader warning into a single stderr line; context must point to a live
 * ElfWarningReport, whose type is taken on trust.
 */
#include "elf_warning_report.h"

#include <cstdio>
#include <string>

#include "elf/output_escape.h"

void PrintElfWarning(const char* reason, uint64_t offset, void* context)
{
    const auto* report = static_cast<const ElfWarningReport*>(context);
    std::fprintf(stderr, "tavrin-cli %s: %s: warning: %s (at offset 0x%llx)\n", report->command,
                 Escaped(report->file).c_str(), reason, static_cast<unsigned long long>(offset));
}
